// The stand-in's call log: when ZEPRAN_STANDIN_CALLS names a file, every call
// the program makes into the driver's exports goes there with its arguments
// and result, one line each, in the behaviour log's form
// (tools/behaviour/call_lines.h), for tools/compare-behaviour. Without the
// variable nothing is logged. The wrappers below are what the .def files
// export; each passes the call on to the stand-in's own export.
//
// The program's worker thread makes every driver call, so the log takes no
// lock: a lock held by a thread that ExitProcess ends would hang the last
// write at unload. The lines gather in memory and reach the file in large
// writes, since a write per call would slow the program's polling and so
// change what it does; what is still gathered is written when the DLL is
// unloaded with the process.
#include <windows.h>

#include <cstring>

#include "tests/windows/standin/exports.h"
#include "tests/windows/standin/scenarios.h"
#include "tools/behaviour/call_lines.h"
#include "tools/behaviour/log_text.h"

namespace {

class CallFile {
public:
    // Opens the file the variable names, the first time; false without one.
    bool On() {
        if (!Looked) Open();
        return File != INVALID_HANDLE_VALUE;
    }
    void Add(const char* text, size_t size) {
        if (Used + size > sizeof Buffer) Flush();
        if (size > sizeof Buffer) return Write(text, size);
        std::memcpy(Buffer + Used, text, size);
        Used += size;  // only once the line is whole
    }
    ~CallFile() {
        Flush();
        if (File != INVALID_HANDLE_VALUE) CloseHandle(File);
    }

private:
    void Open() {
        Looked = true;
        char path[MAX_PATH];
        const DWORD n = GetEnvironmentVariableA(standin::CallLogVariable, path, sizeof path);
        if (n == 0 || n >= sizeof path) return;
        File = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    }
    void Write(const char* text, size_t size) {
        DWORD written = 0;
        if (File != INVALID_HANDLE_VALUE) WriteFile(File, text, DWORD(size), &written, nullptr);
    }
    void Flush() {
        const size_t used = Used;
        Used = 0;
        Write(Buffer, used);
    }

    bool Looked = false;
    HANDLE File = INVALID_HANDLE_VALUE;
    size_t Used = 0;
    char Buffer[1 << 20];
};

CallFile Calls;

void ToCalls(const char* text, size_t size) { Calls.Add(text, size); }

bool Logging() {
    if (!Calls.On()) return false;
    behaviour::SetLogSink(ToCalls);
    return true;
}

}  // namespace

using namespace behaviour;

extern "C" {

DriverStatus WINAPI LoggedCreateDeviceInfoList(uint32_t* count) {
    const DriverStatus s = StandinCreateDeviceInfoList(count);
    if (Logging()) LogCreateDeviceList(s, count);
    return s;
}

DriverStatus WINAPI LoggedGetDeviceInfoList(DeviceListNode* nodes, uint32_t* count) {
    const uint32_t room = count ? *count : 0;
    const DriverStatus s = StandinGetDeviceInfoList(nodes, count);
    if (Logging()) LogGetDeviceList(s, nodes, count != nullptr, room, count);
    return s;
}

DriverStatus WINAPI LoggedOpenEx(void* argument, uint32_t flags, DriverHandle* handle) {
    const DriverStatus s = StandinOpenEx(argument, flags, handle);
    if (Logging()) LogOpenEx(s, static_cast<const char*>(argument), flags, handle);
    return s;
}

DriverStatus WINAPI LoggedSetFlowControl(DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff) {
    const DriverStatus s = StandinSetFlowControl(h, mode, xon, xoff);
    if (Logging()) LogSetFlowControl(s, h, mode, xon, xoff);
    return s;
}

DriverStatus WINAPI LoggedSetDataCharacteristics(DriverHandle h, uint8_t bits, uint8_t stopBits, uint8_t parity) {
    const DriverStatus s = StandinSetDataCharacteristics(h, bits, stopBits, parity);
    if (Logging()) LogSetDataCharacteristics(s, h, bits, stopBits, parity);
    return s;
}

DriverStatus WINAPI LoggedSetBaudRate(DriverHandle h, uint32_t baud) {
    const DriverStatus s = StandinSetBaudRate(h, baud);
    if (Logging()) LogSetBaudRate(s, h, baud);
    return s;
}

DriverStatus WINAPI LoggedSetLatencyTimer(DriverHandle h, uint8_t ms) {
    const DriverStatus s = StandinSetLatencyTimer(h, ms);
    if (Logging()) LogSetLatencyTimer(s, h, ms);
    return s;
}

DriverStatus WINAPI LoggedSetChars(DriverHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                                   uint8_t errorEnabled) {
    const DriverStatus s = StandinSetChars(h, eventChar, eventEnabled, errorChar, errorEnabled);
    if (Logging()) LogSetChars(s, h, eventChar, eventEnabled, errorChar, errorEnabled);
    return s;
}

DriverStatus WINAPI LoggedGetStatus(DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue, uint32_t* events) {
    const DriverStatus s = StandinGetStatus(h, rxQueue, txQueue, events);
    if (Logging()) LogGetStatus(s, h, rxQueue, txQueue, events);
    return s;
}

DriverStatus WINAPI LoggedRead(DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got) {
    const DriverStatus s = StandinRead(h, buffer, wanted, got);
    if (Logging()) LogRead(s, h, buffer, wanted, got);
    return s;
}

DriverStatus WINAPI LoggedWrite(DriverHandle h, void* buffer, uint32_t length, uint32_t* written) {
    const DriverStatus s = StandinWrite(h, buffer, length, written);
    if (Logging()) LogWrite(s, h, buffer, length, written);
    return s;
}

DriverStatus WINAPI LoggedSetBreakOn(DriverHandle h) {
    const DriverStatus s = StandinSetBreakOn(h);
    if (Logging()) LogSetBreakOn(s, h);
    return s;
}

DriverStatus WINAPI LoggedSetBreakOff(DriverHandle h) {
    const DriverStatus s = StandinSetBreakOff(h);
    if (Logging()) LogSetBreakOff(s, h);
    return s;
}

DriverStatus WINAPI LoggedGetDeviceInfo(DriverHandle h, uint32_t* type, uint32_t* id, char* serial,
                                        char* description, void* reserved) {
    const DriverStatus s = StandinGetDeviceInfo(h, type, id, serial, description, reserved);
    if (Logging()) LogGetDeviceInfo(s, h, type, id, serial, description);
    return s;
}

DriverStatus WINAPI LoggedClose(DriverHandle h) {
    const DriverStatus s = StandinClose(h);
    if (Logging()) LogClose(s, h);
    return s;
}

}  // extern "C"
