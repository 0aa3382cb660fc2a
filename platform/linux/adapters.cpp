// The FT232R adapters among the kernel's USB serial ports, and their by-id links.
#include "platform/linux/adapters.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

// Picks the FT232R adapters out of the USB serial ports and gives each its device node and, where
// one exists, its stable by-id link. ListFt232rAdapters filters the ports, builds the paths and
// sorts while it fills the caller's array. Links are matched to nodes by what they lead to:
// character devices by device number, so two paths to one device agree, and other files by file
// system and inode.
bool SameDevice(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {
bool Before(const Ft232rAdapter& a, const Ft232rAdapter& b, AdapterOrder order) {
    if (order == AdapterOrder::ByPortNumber) return false;  // the list comes in port order
    const int bySerial = std::strcmp(a.Port.Serial, b.Port.Serial);
    // The node path breaks ties, so adapters with equal serials still come in a fixed order.
    return bySerial < 0 || (bySerial == 0 && std::strcmp(a.Node, b.Node) < 0);
}
}  // namespace

bool IsFt232r(const UsbSerialPort& port) { return std::strcmp(port.Product, Ft232rProduct) == 0; }

bool ByIdLink(const char* node, char* out, size_t size) {
    struct stat target;
    if (stat(node, &target) != 0) return false;
    char folder[AdapterPathSize];
    std::snprintf(folder, sizeof folder, "%s/serial/by-id", TtyDevRoot());
    DIR* dir = opendir(folder);
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char link[AdapterPathSize];
        if (std::snprintf(link, sizeof link, "%s/%s", folder, entry->d_name) >= int(sizeof link)) continue;
        struct stat st;
        // stat follows the symbolic link, so this compares the link's target with the node. A link
        // that would not fit the caller's buffer is passed over, not cut short.
        if (stat(link, &st) == 0 && SameDevice(st, target) && std::strlen(link) < size) {
            std::snprintf(out, size, "%s", link);
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

int ListFt232rAdapters(Ft232rAdapter* out, int room, AdapterOrder order) {
    UsbSerialPort ports[MaxUsbSerialPorts];
    const int n = ListUsbSerialPorts(ports, MaxUsbSerialPorts);
    int count = 0;
    for (int i = 0; i < n && count < room; ++i) {
        if (!IsFt232r(ports[i])) continue;
        Ft232rAdapter& a = out[count];
        a.Port = ports[i];
        // Skipping here leaves count unchanged, so the next adapter reuses this half-filled slot.
        if (std::snprintf(a.Node, sizeof a.Node, "%s/%s", TtyDevRoot(), ports[i].Name) >= int(sizeof a.Node))
            continue;  // a device folder too long to name its node
        // An adapter without a by-id link is still listed, with an empty ById.
        if (!ByIdLink(a.Node, a.ById, sizeof a.ById)) a.ById[0] = '\0';
        // Insertion into its place.
        int at = count;
        while (at > 0 && Before(a, out[at - 1], order)) --at;
        if (at < count) {
            // The copy is needed because a refers to out[count], which the shift overwrites first.
            const Ft232rAdapter found = a;
            for (int k = count; k > at; --k) out[k] = out[k - 1];
            out[at] = found;
        }
        ++count;
    }
    return count;
}
