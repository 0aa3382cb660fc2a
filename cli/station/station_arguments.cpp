// The checks on station mode's arguments.
#include "cli/station/supervisor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/station/record.h"
#include "cli/ports.h"
#include "record/printable.h"

bool StationMode(const Options& run) {
    if (run.StationRole) return false;
    return run.All || run.PortCount > 1 || run.Stations > 0 || run.RecordPath;
}

bool CheckStationArguments(const Options& run, char* error, size_t size) {
    // A station is named by its port: the record must say which one it was.
    if (run.PortCount == 0 && !run.All && !run.Simulate) {
        std::snprintf(error, size, "zepran: --record needs --port, --all or --simulate (see zepran --help)");
        return false;
    }
    // A station's name is its port's path: one the system cannot take whole
    // could only ever be refused, and would not fit the record's line.
    for (int i = 0; i < run.PortCount; ++i)
        if (std::strlen(run.PortPaths[i]) > MaxStationName) {
            std::snprintf(error, size, "zepran: --port %s... is too long for a port (%zu bytes, at most %zu) (see zepran --help)",
                          Printable(std::string_view(run.PortPaths[i], 64)).c_str(), std::strlen(run.PortPaths[i]),
                          MaxStationName);
            return false;
        }
    for (int i = 0; i < run.PortCount; ++i)
        for (int k = 0; k < i; ++k)
            if (SamePort(run.PortPaths[i], run.PortPaths[k])) {
                std::snprintf(error, size, "zepran: --port %s and --port %s are the same port (see zepran --help)",
                              Printable(run.PortPaths[k]).c_str(), Printable(run.PortPaths[i]).c_str());
                return false;
            }
    // A scanner is a device of its own: neither an adapter nor another station's scanner.
    for (int i = 0; i < run.PortCount; ++i) {
        const char* scanner = run.PortScanners[i];
        if (!scanner) continue;
        for (int k = 0; k < run.PortCount; ++k) {
            const char* other = SamePort(scanner, run.PortPaths[k]) ? "--port"
                                : k < i && run.PortScanners[k] && SamePort(scanner, run.PortScanners[k]) ? "--scanner"
                                                                                                         : nullptr;
            if (!other) continue;
            std::snprintf(error, size, "zepran: --scanner %s and %s %s are the same device (see zepran --help)",
                          Printable(scanner).c_str(), other,
                          Printable(other[2] == 'p' ? run.PortPaths[k] : run.PortScanners[k]).c_str());
            return false;
        }
    }
    if (run.RecordPath) {
        struct stat st;
        // A pipe or a terminal cannot take a record that must survive a crash;
        // a link may lead anywhere, and is not followed.
        if (lstat(run.RecordPath, &st) == 0 && S_ISLNK(st.st_mode)) {
            std::snprintf(error, size, "zepran: --record %s is a symbolic link; give the file itself (see zepran --help)",
                          Printable(run.RecordPath).c_str());
            return false;
        }
        if (stat(run.RecordPath, &st) == 0 && !S_ISREG(st.st_mode)) {
            std::snprintf(error, size, "zepran: --record %s is not a regular file (see zepran --help)",
                          Printable(run.RecordPath).c_str());
            return false;
        }
    }
    if (run.HookPath) {
        // Said now rather than as a notice after the first unit.
        struct stat st;
        const bool file = stat(run.HookPath, &st) == 0 && S_ISREG(st.st_mode);
        if (!file || access(run.HookPath, X_OK) != 0) {
            std::snprintf(error, size, "zepran: --on-attempt %s is not a program that can be run%s (see zepran --help)",
                          Printable(run.HookPath).c_str(),
                          std::strchr(run.HookPath, '/') ? "" : "; give its path, PATH is not searched");
            return false;
        }
    }
    if (run.TracePath) {
        struct stat st;
        if (stat(run.TracePath, &st) == 0 && !S_ISDIR(st.st_mode)) {
            std::snprintf(error, size, "zepran: --trace %s is not a folder; station mode takes a DIR (see zepran --help)",
                          Printable(run.TracePath).c_str());
            return false;
        }
    }
    return true;
}
