// The adapters of --all, as the one discovery finds them, and whether two
// ports are one.
#include "cli/ports.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/adapters.h"

int FindAdapters(FoundAdapter* out, int room) {
    static Ft232rAdapter adapters[MaxUsbSerialPorts];
    const int n = ListFt232rAdapters(adapters, MaxUsbSerialPorts, AdapterOrder::BySerialNumber);
    int count = 0;
    for (int i = 0; i < n && count < room; ++i, ++count) {
        const Ft232rAdapter& a = adapters[i];
        std::snprintf(out[count].Name, sizeof out[count].Name, "%s", a.ById[0] ? a.ById : a.Node);
        std::snprintf(out[count].Serial, sizeof out[count].Serial, "%s", a.Port.Serial);
    }
    return count;
}

bool SamePort(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(a, &sa) == 0 && stat(b, &sb) == 0) return SameDevice(sa, sb);
    return std::strcmp(a, b) == 0;
}
