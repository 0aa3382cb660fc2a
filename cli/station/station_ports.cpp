// Discovery of the FT232R adapters for --all, through sysfs and the by-id
// links udev makes.
#include "cli/station/station_ports.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "link/adapter.h"
#include "platform/linux/tty_sysfs.h"

namespace {
bool SameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The by-id link that leads to the tty `name`, or the tty's own node.
void StableName(const char* name, char* out, size_t size) {
    char node[StationNameSize];
    std::snprintf(node, sizeof node, "%s/%s", TtyDevRoot(), name);
    std::snprintf(out, size, "%s", node);
    struct stat target;
    if (stat(node, &target) != 0) return;
    char folder[StationNameSize];
    std::snprintf(folder, sizeof folder, "%s/serial/by-id", TtyDevRoot());
    DIR* dir = opendir(folder);
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char link[StationNameSize];
        if (std::snprintf(link, sizeof link, "%s/%s", folder, entry->d_name) >= int(sizeof link)) continue;
        struct stat st;
        if (stat(link, &st) == 0 && SameFile(st, target)) {
            std::snprintf(out, size, "%s", link);
            break;
        }
    }
    closedir(dir);
}
}  // namespace

int FindAdapters(FoundAdapter* out, int room) {
    UsbSerialPort ports[MaxUsbSerialPorts];
    const int n = ListUsbSerialPorts(ports, MaxUsbSerialPorts);
    int count = 0;
    for (int i = 0; i < n && count < room; ++i) {
        if (std::strcmp(ports[i].Product, AdapterDescription) != 0) continue;
        FoundAdapter found;
        StableName(ports[i].Name, found.Name, sizeof found.Name);
        std::snprintf(found.Serial, sizeof found.Serial, "%s", ports[i].Serial);
        // Insertion by serial number, then by name.
        int at = count;
        while (at > 0) {
            const FoundAdapter& before = out[at - 1];
            const int bySerial = std::strcmp(before.Serial, found.Serial);
            if (bySerial < 0 || (bySerial == 0 && std::strcmp(before.Name, found.Name) <= 0)) break;
            out[at] = out[at - 1];
            --at;
        }
        out[at] = found;
        ++count;
    }
    return count;
}

bool SamePort(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(a, &sa) == 0 && stat(b, &sb) == 0) return SameFile(sa, sb);
    return std::strcmp(a, b) == 0;
}
