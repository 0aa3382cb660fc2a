// The adapter list: the FT232R adapters as the one discovery finds them,
// udev's by-id links, and the ports' locks.
#include "cli/adapters/list_adapters.h"

#include <sys/stat.h>

#include "cli/options.h"
#include "platform/linux/adapters.h"
#include "platform/linux/port_lock_probe.h"

namespace {
std::string Holder(const char* node) {
    struct stat st;
    if (stat(node, &st) != 0) return "no device node";
    long pid = 0;
    if (!PortLockHeld(st.st_rdev, &pid)) return "free";
    return pid > 0 ? "in use by pid " + std::to_string(pid) : std::string("in use");
}
}  // namespace

std::string AdapterListText() {
    static Ft232rAdapter adapters[MaxUsbSerialPorts];
    const int n = ListFt232rAdapters(adapters, MaxUsbSerialPorts, AdapterOrder::ByPortNumber);
    std::string text;
    for (int i = 0; i < n; ++i) {
        const Ft232rAdapter& a = adapters[i];
        // Names from sysfs and udev, shown with their control bytes as \xNN.
        text += EscapedText(a.Node) + "  " + (a.ById[0] ? EscapedText(a.ById) : "-") + "  serial " +
                (a.Port.Serial[0] ? EscapedText(a.Port.Serial) : "-") + "  " + Holder(a.Node) + "\n";
    }
    if (text.empty()) text = "No FT232R adapter found.\n";
    return text;
}
