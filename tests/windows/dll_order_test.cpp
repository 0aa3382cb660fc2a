// Which ftd2xx.dll the driver binding takes: run under Wine by dll-order with
// stand-in DLLs in System32, beside this program, or in neither. Prints the
// file taken and whether it exports by name, then updates the stand-in's
// device through it, as the program does; exits 0 when the DLL is the one
// the argument expects ("system", "program-folder" or "none") and the update
// finished. The stand-ins import a system DLL that is not loaded before
// them, so a DLL beside the program loads only when its own imports are
// looked for in System32. A second argument first checks that the program
// stands in a folder longer than MAX_PATH ("long") or in one the ANSI code
// page cannot name ("outside-ansi").
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "control/worker.h"
#include "driver/driver.h"
#include "host/host.h"
#include "platform/windows/d2xx_dll.h"
#include "tests/windows/standin/scenarios.h"

namespace {
// An update of the stand-in's device takes seconds; one that has not
// finished after this long never will.
constexpr DWORD UpdateLimitMs = 120000;
DWORD StartedAt = 0;
D2xxDll Dll;

// The host of a program without a window: the real clock, no boxes to
// answer (a box is printed), no COM ports.
uint32_t TickCount(void*) { return GetTickCount(); }
void SleepMs(void*, uint32_t ms) {
    if (GetTickCount() - StartedAt > UpdateLimitMs) {
        std::printf("the update did not finish in %lu ms\n", UpdateLimitMs);
        std::fflush(stdout);
        ExitProcess(1);
    }
    Sleep(ms);
}
void NoRepaint(void*) {}
int AnswerNoToAll(void*, const char*, const char*) { return AnswerNo; }
void PrintBox(void*, const char* text, const char* caption) { std::printf("box '%s': %s\n", caption, text); }
void NoEnd(void*) {}
bool NoSerialPort(void*, unsigned) { return false; }
const HostServices Headless = {
    .TickCount = TickCount,
    .SleepMs = SleepMs,
    .RequestRepaint = NoRepaint,
    .AskYesNo = AnswerNoToAll,
    .ShowError = PrintBox,
    .EndProgram = NoEnd,
    .ProbeSerialPort = NoSerialPort,
};

// One whole update through the DLL bound: true when it finished.
bool UpdateThroughDll() {
    InstallHost(&Headless, nullptr);
    InstallDriver(D2xxDllBackend(), &Dll);
    StartedAt = GetTickCount();
    const AttemptResult r = RunReportedAttempt();
    CloseTheAdapter();
    std::printf("update through the DLL: result %d after %lu ms\n", int(r), GetTickCount() - StartedAt);
    return r == AttemptResult::AttemptDone;
}

// The folder part of a file path, lower case, for comparing. Wide: the
// program may stand in a folder longer than MAX_PATH or outside the ANSI
// code page.
std::wstring FolderOf(const wchar_t* path) {
    std::wstring folder(path);
    folder.resize(folder.rfind(L'\\') == std::wstring::npos ? 0 : folder.rfind(L'\\'));
    CharLowerW(folder.data());
    return folder;
}

std::wstring ModulePath(HMODULE module) {
    static wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(module, path, sizeof path / sizeof path[0]);
    return std::wstring(path, n);
}

std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(size_t(n > 0 ? n - 1 : 0));
    return out;
}

// Whether the program stands where the case says: "long", a folder longer
// than MAX_PATH; "outside-ansi", one the ANSI code page cannot name.
bool StandsWhereAsked(const char* where) {
    const std::wstring folder = FolderOf(ModulePath(nullptr).c_str());
    BOOL lossy = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, folder.c_str(), -1, nullptr, 0, nullptr, &lossy);
    std::printf("program folder: %s (%zu characters, ANSI code page %u %s it)\n", Utf8(folder).c_str(),
                folder.size(), GetACP(), lossy ? "cannot name" : "names");
    if (std::strcmp(where, "long") == 0) return folder.size() > MAX_PATH;
    if (std::strcmp(where, "outside-ansi") == 0) return lossy;
    std::fprintf(stderr, "unknown folder kind %s\n", where);
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: dll_order_test system|program-folder|none [long|outside-ansi]\n");
        return 2;
    }
    const char* expected = argv[1];
    if (argc == 3 && !StandsWhereAsked(argv[2])) return 2;
    // Read by the stand-in when it is loaded, at the first list creation.
    SetEnvironmentVariableA(standin::ScenarioVariable, standin::Update);
    uint32_t count = 0;
    const DriverStatus status = D2xxDllBackend()->CreateDeviceList(&Dll, &count);
    HMODULE dll = GetModuleHandleA("ftd2xx.dll");
    if (std::strcmp(expected, "none") == 0) {
        std::printf("list creation: %u, module %s\n", unsigned(status), dll ? "loaded" : "none");
        return status != DriverOk && !dll ? 0 : 1;
    }
    if (status != DriverOk || !dll) {
        std::printf("no DLL bound (status %u)\n", unsigned(status));
        return 1;
    }
    const std::wstring taken = ModulePath(dll);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    CharLowerW(system);
    const std::wstring takenFolder = FolderOf(taken.c_str());
    const std::wstring selfFolder = FolderOf(ModulePath(nullptr).c_str());
    // The two stand-ins differ: the one for System32 exports by name, the one
    // beside the program by ordinal only.
    const bool byName = GetProcAddress(dll, "FT_CreateDeviceInfoList") != nullptr;
    std::printf("taken: %s (exports by name: %s)\n", Utf8(taken).c_str(), byName ? "yes" : "no");
    bool right;
    if (std::strcmp(expected, "system") == 0) {
        right = takenFolder == system && byName;
    } else if (std::strcmp(expected, "program-folder") == 0) {
        right = takenFolder == selfFolder && !byName;
    } else {
        std::fprintf(stderr, "unknown expectation %s\n", expected);
        return 2;
    }
    if (!right) return 1;
    return UpdateThroughDll() ? 0 : 1;
}
