// The adapter list from sysfs (the FT232R by its USB vendor and product
// IDs), udev's by-id links, and the ports' locks.
#include "cli/adapters/list_adapters.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/port_lock_probe.h"
#include "platform/linux/tty_sysfs.h"

namespace {
constexpr uint16_t Ft232rProductId = 0x6001;

// The link under /dev/serial/by-id that leads to `node`, or "-" when none does.
std::string ByIdPath(const char* node) {
    char target[PATH_MAX];
    if (!realpath(node, target)) return "-";
    const std::string dir = std::string(TtyDevRoot()) + "/serial/by-id";
    DIR* d = opendir(dir.c_str());
    if (!d) return "-";
    std::string found = "-";
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string link = dir + "/" + e->d_name;
        char real[PATH_MAX];
        if (realpath(link.c_str(), real) && std::strcmp(real, target) == 0) {
            found = link;
            break;
        }
    }
    closedir(d);
    return found;
}

std::string Holder(const char* node) {
    struct stat st;
    if (stat(node, &st) != 0) return "no device node";
    long pid = 0;
    if (!PortLockHeld(st.st_rdev, &pid)) return "free";
    return pid > 0 ? "in use by pid " + std::to_string(pid) : std::string("in use");
}
}  // namespace

std::string AdapterListText() {
    UsbSerialPort ports[MaxUsbSerialPorts];
    const int n = ListUsbSerialPorts(ports, MaxUsbSerialPorts);
    std::string text;
    for (int i = 0; i < n; ++i) {
        const UsbSerialPort& p = ports[i];
        if (p.VendorId != FtdiVendorId || p.ProductId != Ft232rProductId) continue;
        const std::string node = std::string(TtyDevRoot()) + "/" + p.Name;
        text += node + "  " + ByIdPath(node.c_str()) + "  serial " + (p.Serial[0] ? p.Serial : "-") +
                "  " + Holder(node.c_str()) + "\n";
    }
    if (text.empty()) text = "No FT232R adapter found.\n";
    return text;
}
