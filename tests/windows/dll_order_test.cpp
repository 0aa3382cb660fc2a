// Which ftd2xx.dll the driver binding takes: run under Wine by dll-order with
// stand-in DLLs in System32, beside this program, or in neither. Prints the
// file taken and whether it exports by name, then updates the stand-in's
// device through it, as the program does; exits 0 when the DLL is the one
// the argument expects ("system", "program-folder" or "none") and the update
// finished. The stand-ins import a system DLL that is not loaded before
// them, so a DLL beside the program loads only when its own imports are
// looked for in System32.
#include <windows.h>

#include <cstdio>
#include <cstring>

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

// The folder part of a file path, lower case, for comparing.
void FolderOf(const char* path, char* folder, size_t size) {
    std::snprintf(folder, size, "%s", path);
    char* slash = std::strrchr(folder, '\\');
    if (slash) *slash = '\0';
    CharLowerA(folder);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dll_order_test system|program-folder|none\n");
        return 2;
    }
    const char* expected = argv[1];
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
    char taken[MAX_PATH], takenFolder[MAX_PATH], self[MAX_PATH], selfFolder[MAX_PATH], system[MAX_PATH];
    GetModuleFileNameA(dll, taken, sizeof taken);
    GetModuleFileNameA(nullptr, self, sizeof self);
    GetSystemDirectoryA(system, sizeof system);
    CharLowerA(system);
    FolderOf(taken, takenFolder, sizeof takenFolder);
    FolderOf(self, selfFolder, sizeof selfFolder);
    // The two stand-ins differ: the one for System32 exports by name, the one
    // beside the program by ordinal only.
    const bool byName = GetProcAddress(dll, "FT_CreateDeviceInfoList") != nullptr;
    std::printf("taken: %s (exports by name: %s)\n", taken, byName ? "yes" : "no");
    bool right;
    if (std::strcmp(expected, "system") == 0) {
        right = std::strcmp(takenFolder, system) == 0 && byName;
    } else if (std::strcmp(expected, "program-folder") == 0) {
        right = std::strcmp(takenFolder, selfFolder) == 0 && !byName;
    } else {
        std::fprintf(stderr, "unknown expectation %s\n", expected);
        return 2;
    }
    if (!right) return 1;
    return UpdateThroughDll() ? 0 : 1;
}
