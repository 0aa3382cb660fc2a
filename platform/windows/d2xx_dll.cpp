// The vendor's D2XX DLL as the driver backend: loaded from the system folder,
// or from the program's folder when the system folder has none, each
// operation bound by its export name, or by its ordinal where the name is
// missing. With an adapter chosen by its serial number, the list shows that
// adapter alone and the open takes it by its serial number.
#include "platform/windows/d2xx_dll.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

namespace {
// The DLL's own types, in our words: statuses, counts and settings of 32 bits
// (ULONG and DWORD), small settings as bytes and words, handles as pointers;
// every entry uses the platform's WINAPI convention.
using DllStatus = uint32_t;
using DllHandle = void*;

using CreateDeviceListFn = DllStatus(WINAPI*)(uint32_t* count);
using GetDeviceListFn = DllStatus(WINAPI*)(DeviceListNode* nodes, uint32_t* count);
using OpenExFn = DllStatus(WINAPI*)(void* argument, uint32_t flags, DllHandle* handle);
using SetFlowControlFn = DllStatus(WINAPI*)(DllHandle h, uint16_t mode, uint8_t xon, uint8_t xoff);
using SetDataCharacteristicsFn = DllStatus(WINAPI*)(DllHandle h, uint8_t bits, uint8_t stopBits,
                                                    uint8_t parity);
using SetBaudRateFn = DllStatus(WINAPI*)(DllHandle h, uint32_t baud);
using SetLatencyTimerFn = DllStatus(WINAPI*)(DllHandle h, uint8_t ms);
using SetCharsFn = DllStatus(WINAPI*)(DllHandle h, uint8_t eventChar, uint8_t eventEnabled,
                                      uint8_t errorChar, uint8_t errorEnabled);
using GetStatusFn = DllStatus(WINAPI*)(DllHandle h, uint32_t* rxQueue, uint32_t* txQueue,
                                       uint32_t* events);
using ReadFn = DllStatus(WINAPI*)(DllHandle h, void* buffer, uint32_t wanted, uint32_t* got);
using WriteFn = DllStatus(WINAPI*)(DllHandle h, void* buffer, uint32_t length,
                                   uint32_t* written);
using HandleOnlyFn = DllStatus(WINAPI*)(DllHandle h);  // break on, break off, close
// The last argument is reserved and must be null.
using GetDeviceInfoFn = DllStatus(WINAPI*)(DllHandle h, uint32_t* type, uint32_t* id,
                                           char* serial, char* description, void* reserved);

enum Operation {
    OpCreateDeviceList, OpGetDeviceList, OpOpenEx, OpSetFlowControl, OpSetDataCharacteristics,
    OpSetBaudRate, OpSetLatencyTimer, OpSetChars, OpGetStatus, OpRead, OpWrite, OpSetBreakOn,
    OpSetBreakOff, OpGetDeviceInfo, OpClose, OperationCount
};
static_assert(OperationCount == D2xxDll::OperationCount);

struct Export {
    const char* Name;
    WORD Ordinal;
};
// Indexed by Operation.
constexpr Export Exports[OperationCount] = {
    {"FT_CreateDeviceInfoList", 70}, {"FT_GetDeviceInfoList", 71}, {"FT_OpenEx", 27},
    {"FT_SetFlowControl", 9},        {"FT_SetDataCharacteristics", 8}, {"FT_SetBaudRate", 7},
    {"FT_SetLatencyTimer", 29},      {"FT_SetChars", 15},          {"FT_GetStatus", 21},
    {"FT_Read", 3},                  {"FT_Write", 4},              {"FT_SetBreakOn", 22},
    {"FT_SetBreakOff", 23},          {"FT_GetDeviceInfo", 61},     {"FT_Close", 2},
};

constexpr const char* DllName = "ftd2xx.dll";
constexpr const wchar_t* DllNameW = L"ftd2xx.dll";

// The DLL's flag of its open: the argument is the adapter's serial number.
constexpr uint32_t DllOpenBySerialNumber = 1;

// The installed driver in System32 first; the program's own folder only when
// System32 has none, so that a DLL planted beside a downloaded program does
// not win over the driver. Never the current folder or PATH. The copy beside
// the program is loaded by its full path, and its own imports are looked for
// in its folder and in System32: with the program's folder alone, a DLL that
// imports a system DLL no process has loaded yet would never load. That path
// is the one thing taken in wide characters, so that a folder of any length,
// named in any script, serves: the single-byte calls stop at MAX_PATH and
// cannot name a folder outside the ANSI code page.
HMODULE LoadDll(D2xxDll& b) {
    if (HMODULE dll = LoadLibraryExA(DllName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return dll;
    const DWORD n = GetModuleFileNameW(nullptr, b.ProgramPath, D2xxDll::PathRoom);
    if (n == 0 || n >= D2xxDll::PathRoom) return nullptr;  // cut short: not a path to load from
    const wchar_t* path = DllPathBeside(b.ProgramPath, b.DllPath, D2xxDll::PathRoom);
    if (!path) return nullptr;
    return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

D2xxDll& Of(void* context) { return *static_cast<D2xxDll*>(context); }

// Bound once all fifteen entries are found.
bool Bind(D2xxDll& b) {
    if (b.Dll) return true;
    if (b.Incomplete) return false;
    HMODULE dll = LoadDll(b);
    if (!dll) return false;
    FARPROC found[OperationCount];
    for (int op = 0; op < OperationCount; ++op) {
        found[op] = GetProcAddress(dll, Exports[op].Name);
        if (!found[op]) found[op] = GetProcAddress(dll, MAKEINTRESOURCEA(Exports[op].Ordinal));
        if (!found[op]) {
            FreeLibrary(dll);
            b.Incomplete = true;
            return false;
        }
    }
    std::memcpy(b.Entries, found, sizeof b.Entries);
    b.Dll = dll;
    return true;
}

template <typename Fn>
Fn Entry(const D2xxDll& b, Operation op) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(b.Entries[op]));
}

// ---- One adapter chosen by its serial number ---------------------------------
constexpr size_t SerialSize = D2xxDll::SerialSize;

bool IsChosen(const D2xxDll& b, const DeviceListNode& node) {
    return std::strncmp(node.SerialNumber, b.ChosenSerial, SerialSize) == 0;
}

// Every operation but the first needs the DLL bound by an earlier list creation.
#define BOUND_OR_FAIL()            \
    D2xxDll& b = Of(context);      \
    if (!b.Dll) return DriverIoError

// With a chosen adapter the list has room for it alone: the DLL's list is
// fetched whole when the caller fetches its one node.
DriverStatus CreateDeviceList(void* context, uint32_t* count) {
    D2xxDll& b = Of(context);
    if (!Bind(b)) return DriverNotFound;
    uint32_t n = 0;
    const DriverStatus status = Entry<CreateDeviceListFn>(b, OpCreateDeviceList)(&n);
    if (status != DriverOk) return status;
    b.DllListCount = n;
    *count = b.SerialChosen && n > 1 ? 1 : n;
    return status;
}

// The chosen adapter as the one node of the list, when the DLL lists it; an
// adapter another process has open is listed without its serial number, so
// it is not found until that process lets it go.
DriverStatus GetChosenAdapter(D2xxDll& b, DeviceListNode* nodes, uint32_t* count) {
    if (b.DllListCount > D2xxDll::MaxListedAdapters) return DriverIoError;
    uint32_t n = b.DllListCount;
    const DriverStatus status = Entry<GetDeviceListFn>(b, OpGetDeviceList)(b.DllList, &n);
    if (status != DriverOk) return status;
    uint32_t found = 0;
    for (uint32_t i = 0; i < n && i < b.DllListCount && found == 0; ++i) {
        if (!IsChosen(b, b.DllList[i])) continue;
        if (*count > 0) nodes[0] = b.DllList[i];
        found = 1;
    }
    *count = *count > 0 ? found : 0;
    return DriverOk;
}

DriverStatus GetDeviceList(void* context, DeviceListNode* nodes, uint32_t* count) {
    BOUND_OR_FAIL();
    if (b.SerialChosen) return GetChosenAdapter(b, nodes, count);
    uint32_t n = *count;
    const DriverStatus status = Entry<GetDeviceListFn>(b, OpGetDeviceList)(nodes, &n);
    if (status == DriverOk) *count = n;
    return status;
}

// The link opens by the description; a chosen adapter is opened by its
// serial number instead, and no other.
DriverStatus OpenEx(void* context, const char* description, uint32_t flags, DriverHandle* handle) {
    BOUND_OR_FAIL();
    DllHandle h = nullptr;
    const DriverStatus status =
        b.SerialChosen ? Entry<OpenExFn>(b, OpOpenEx)(b.ChosenSerial, DllOpenBySerialNumber, &h)
                       : Entry<OpenExFn>(b, OpOpenEx)(const_cast<char*>(description), flags, &h);
    if (status == DriverOk) *handle = h;
    return status;
}

DriverStatus SetFlowControl(void* context, DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff) {
    BOUND_OR_FAIL();
    return Entry<SetFlowControlFn>(b, OpSetFlowControl)(h, mode, xon, xoff);
}

DriverStatus SetDataCharacteristics(void* context, DriverHandle h, uint8_t bits, uint8_t stopBits,
                                    uint8_t parity) {
    BOUND_OR_FAIL();
    return Entry<SetDataCharacteristicsFn>(b, OpSetDataCharacteristics)(h, bits, stopBits, parity);
}

DriverStatus SetBaudRate(void* context, DriverHandle h, uint32_t baud) {
    BOUND_OR_FAIL();
    return Entry<SetBaudRateFn>(b, OpSetBaudRate)(h, baud);
}

DriverStatus SetLatencyTimer(void* context, DriverHandle h, uint8_t ms) {
    BOUND_OR_FAIL();
    return Entry<SetLatencyTimerFn>(b, OpSetLatencyTimer)(h, ms);
}

DriverStatus SetChars(void* context, DriverHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                      uint8_t errorEnabled) {
    BOUND_OR_FAIL();
    return Entry<SetCharsFn>(b, OpSetChars)(h, eventChar, eventEnabled, errorChar, errorEnabled);
}

DriverStatus GetStatus(void* context, DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue, uint32_t* events) {
    BOUND_OR_FAIL();
    uint32_t rx = 0, tx = 0, ev = 0;
    const DriverStatus status = Entry<GetStatusFn>(b, OpGetStatus)(h, &rx, &tx, &ev);
    if (status == DriverOk) {
        if (rxQueue) *rxQueue = rx;
        if (txQueue) *txQueue = tx;
        if (events) *events = ev;
    }
    return status;
}

DriverStatus Read(void* context, DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got) {
    BOUND_OR_FAIL();
    uint32_t n = 0;
    const DriverStatus status = Entry<ReadFn>(b, OpRead)(h, buffer, wanted, &n);
    if (status == DriverOk && got) *got = n;
    return status;
}

DriverStatus Write(void* context, DriverHandle h, const void* buffer, uint32_t length, uint32_t* written) {
    BOUND_OR_FAIL();
    uint32_t n = 0;
    // The DLL takes a non-const buffer but only reads it.
    const DriverStatus status = Entry<WriteFn>(b, OpWrite)(h, const_cast<void*>(buffer), length, &n);
    if (status == DriverOk && written) *written = n;
    return status;
}

DriverStatus SetBreakOn(void* context, DriverHandle h) {
    BOUND_OR_FAIL();
    return Entry<HandleOnlyFn>(b, OpSetBreakOn)(h);
}

DriverStatus SetBreakOff(void* context, DriverHandle h) {
    BOUND_OR_FAIL();
    return Entry<HandleOnlyFn>(b, OpSetBreakOff)(h);
}

// The serial number and description the DLL writes, in the sizes of the
// device-list node's fields; room to spare against an over-long text.
constexpr size_t DescriptionSize = sizeof(DeviceListNode::Description);

void CopyText(char* to, const char* from, size_t size) {
    const size_t n = strnlen(from, size - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

DriverStatus GetDeviceInfo(void* context, DriverHandle h, uint32_t* type, uint32_t* id, char* serial,
                           char* description) {
    BOUND_OR_FAIL();
    uint32_t t = 0, i = 0;
    char s[2 * SerialSize] = {};
    char d[2 * DescriptionSize] = {};
    const DriverStatus status = Entry<GetDeviceInfoFn>(b, OpGetDeviceInfo)(h, &t, &i, s, d, nullptr);
    if (status == DriverOk) {
        if (type) *type = t;
        if (id) *id = i;
        if (serial) CopyText(serial, s, SerialSize);
        if (description) CopyText(description, d, DescriptionSize);
    }
    return status;
}

DriverStatus Close(void* context, DriverHandle h) {
    BOUND_OR_FAIL();
    return Entry<HandleOnlyFn>(b, OpClose)(h);
}

const DriverBackend Backend = {
    .CreateDeviceList = CreateDeviceList,
    .GetDeviceList = GetDeviceList,
    .OpenEx = OpenEx,
    .SetFlowControl = SetFlowControl,
    .SetDataCharacteristics = SetDataCharacteristics,
    .SetBaudRate = SetBaudRate,
    .SetLatencyTimer = SetLatencyTimer,
    .SetChars = SetChars,
    .GetStatus = GetStatus,
    .Read = Read,
    .Write = Write,
    .SetBreakOn = SetBreakOn,
    .SetBreakOff = SetBreakOff,
    .GetDeviceInfo = GetDeviceInfo,
    .Close = Close,
};
}  // namespace

const wchar_t* DllPathBeside(const wchar_t* modulePath, wchar_t* out, uint32_t room) {
    const wchar_t* slash = std::wcsrchr(modulePath, L'\\');
    if (!slash) return nullptr;
    size_t folder = size_t(slash + 1 - modulePath);
    const size_t name = std::wcslen(DllNameW);
    const wchar_t* prefix = L"";
    if (folder + name >= MAX_PATH && std::wcsncmp(modulePath, L"\\\\?\\", 4) != 0) {
        // A share's \\server\... becomes \\?\UNC\server\...: its second
        // backslash stays as the one after UNC.
        const bool share = std::wcsncmp(modulePath, L"\\\\", 2) == 0;
        prefix = share ? L"\\\\?\\UNC" : L"\\\\?\\";
        if (share) {
            ++modulePath;
            --folder;
        }
    }
    const size_t prefixLength = std::wcslen(prefix);
    if (prefixLength + folder + name >= room) return nullptr;
    std::wmemcpy(out, prefix, prefixLength);
    std::wmemcpy(out + prefixLength, modulePath, folder);
    std::wcscpy(out + prefixLength + folder, DllNameW);
    return out;
}

const DriverBackend* D2xxDllBackend() { return &Backend; }

bool ChooseAdapterBySerial(D2xxDll* dll, const char* serial) {
    const size_t n = serial ? strnlen(serial, SerialSize) : 0;
    if (n == 0 || n >= SerialSize) return false;
    std::memcpy(dll->ChosenSerial, serial, n);
    dll->ChosenSerial[n] = '\0';
    dll->SerialChosen = true;
    return true;
}
