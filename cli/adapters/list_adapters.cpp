// The adapter list: the FT232R adapters as the one discovery finds them,
// udev's by-id links, and the ports' locks.
#include "cli/adapters/list_adapters.h"

#include <sys/stat.h>

#include "cli/adapters/json_text.h"
#include "cli/options.h"
#include "platform/linux/adapters.h"
#include "platform/linux/port_lock_probe.h"
#include "record/printable.h"

namespace {
// Lists the FT232R adapters in port order and tells whether each one's device node exists and
// whether its lock is held. Both listings take their adapters from ListFt232rAdapters and the
// state from StateOf, the text one by way of Holder, so the two forms agree on what counts as in
// use. The state is looked up anew on each call and describes that moment only.
enum class PortState { Free, InUse, NoDeviceNode };

// Sets *pid to 0 before anything can return, so callers may pass an uninitialised variable and
// read it whatever the state.
PortState StateOf(const char* node, long* pid) {
    *pid = 0;
    struct stat st;
    if (stat(node, &st) != 0) return PortState::NoDeviceNode;
    // The lock is looked up by the device number, not by the path, and stat follows links.
    if (!PortLockHeld(st.st_rdev, pid)) return PortState::Free;
    return PortState::InUse;
}

std::string Holder(const char* node) {
    long pid;
    switch (StateOf(node, &pid)) {
    case PortState::NoDeviceNode: return "no device node";
    case PortState::Free: return "free";
    case PortState::InUse: break;
    }
    // A pid of 0 here means the lock is held but its holder is not known.
    return pid > 0 ? "in use by pid " + std::to_string(pid) : std::string("in use");
}
}  // namespace

std::string AdapterListJson() {
    static Ft232rAdapter adapters[MaxUsbSerialPorts];
    const int n = ListFt232rAdapters(adapters, MaxUsbSerialPorts, AdapterOrder::ByPortNumber);
    std::string text;
    for (int i = 0; i < n; ++i) {
        const Ft232rAdapter& a = adapters[i];
        long pid;
        const PortState state = StateOf(a.Node, &pid);
        // An empty link or serial number is passed as a null pointer, so the field becomes null
        // and not an empty string.
        text += "{\"port\":" + JsonString(a.Node) + ",\"by_id\":" + JsonString(a.ById[0] ? a.ById : nullptr) +
                ",\"serial\":" + JsonString(a.Port.Serial[0] ? a.Port.Serial : nullptr) + ",\"state\":\"" +
                (state == PortState::Free    ? "free"
                 : state == PortState::InUse ? "in_use"
                                             : "no_device_node") +
                "\",\"pid\":" + (state == PortState::InUse && pid > 0 ? std::to_string(pid) : "null") + "}\n";
    }
    return text;
}

std::string AdapterListText() {
    static Ft232rAdapter adapters[MaxUsbSerialPorts];
    const int n = ListFt232rAdapters(adapters, MaxUsbSerialPorts, AdapterOrder::ByPortNumber);
    std::string text;
    for (int i = 0; i < n; ++i) {
        const Ft232rAdapter& a = adapters[i];
        // Names from sysfs and udev, shown with their control bytes as \xNN.
        text += Printable(a.Node) + "  " + (a.ById[0] ? Printable(a.ById) : "-") + "  serial " +
                (a.Port.Serial[0] ? Printable(a.Port.Serial) : "-") + "  " + Holder(a.Node) + "\n";
    }
    if (text.empty()) text = "No FT232R adapter found.\n";
    return text;
}
