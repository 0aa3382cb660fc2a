// Which ftd2xx.dll the driver binding takes: run under Wine by dll-order with
// stand-in DLLs in System32, beside this program, or in neither. Prints the
// file taken and whether it exports by name; exits 0 when that is the one
// the argument expects ("system", "program-folder" or "none").
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/windows/d2xx_dll.h"

namespace {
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
    uint32_t count = 0;
    const DriverStatus status = D2xxDllBackend()->CreateDeviceList(&count);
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
    if (std::strcmp(expected, "system") == 0) return std::strcmp(takenFolder, system) == 0 && byName ? 0 : 1;
    if (std::strcmp(expected, "program-folder") == 0)
        return std::strcmp(takenFolder, selfFolder) == 0 && !byName ? 0 : 1;
    std::fprintf(stderr, "unknown expectation %s\n", expected);
    return 2;
}
