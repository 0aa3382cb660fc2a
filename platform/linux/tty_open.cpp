// Finding the adapter (the FT232R among the USB serial ports, or the port
// named by path), opening it raw with its checks and lock, what the front
// end is told of a port that cannot serve, its device information and the
// close.
#include "platform/linux/tty_backend_state.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/linux/tty_port.h"
#include "platform/posix/host_posix.h"

namespace {
// The device-ID word of a port named by path that is not a USB device: the
// user named it as the adapter, and a zero would only send the link into its
// list-refresh passes, which wait for a driver that has not read the ID yet.
constexpr uint32_t NamedPortId = (uint32_t(Ft232rVendorId) << 16) | Ft232rProductId;

// A port that can never serve is looked at again after this long, so that a
// fixed permission or a freed port is picked up without a check every 100 ms.
constexpr uint32_t RefusalRetryMs = 3000;

// A new notice about the port, told to the watcher.
void Note(TtyBackendState& tty, const char* path, const PortCheck& check) {
    tty.Refusal.Verdict = check.Verdict;
    CopyText(tty.Refusal.Reason, sizeof tty.Refusal.Reason, check.Reason);
    CopyText(tty.Refusal.Path, sizeof tty.Refusal.Path, path);
    tty.Refusal.NamedPath = path == tty.PortPath ? tty.PortPath : nullptr;
    ++tty.Refusal.Serial;
    if (tty.Watcher) tty.Watcher(tty.WatcherContext, tty.Refusal);
}

// Notes a port that can never serve, for the front end to report.
void Refuse(TtyBackendState& tty, const char* path, const PortCheck& check) {
    const bool same = tty.Refused && tty.Refusal.Verdict == check.Verdict &&
                      std::strcmp(tty.Refusal.Reason, check.Reason) == 0;
    tty.Refused = true;
    tty.AbsenceTold = false;
    tty.RefusedAtMs = MonotonicMs();
    if (!same) Note(tty, path, check);
}

// Notes that the named port is not there: it is waited for.
void NoteAbsent(TtyBackendState& tty, const char* path, const PortCheck& check) {
    tty.Refused = false;
    if (tty.AbsenceTold || path != tty.PortPath) return;
    tty.AbsenceTold = true;
    Note(tty, path, check);
}

// Opens the tty at `path` once the checks found a terminal there; `ttyName`
// is its name for sysfs when discovery found it, or null to take it from the
// path.
bool Opened(TtyBackendState& tty, TtyPort& port, const char* path, const char* ttyName) {
    const PortCheck check = CheckAndOpenPort(path);
    if (check.Verdict != PortVerdict::Ready) {
        if (check.Verdict == PortVerdict::Absent) NoteAbsent(tty, path, check);
        else Refuse(tty, path, check);
        return false;
    }
    tty.Refused = false;
    tty.AbsenceTold = false;
    const int fd = check.Fd;
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        close(fd);
        return false;
    }
    std::memset(&port, 0, sizeof port);
    port.Fd = fd;
    port.Pty = IsPtySlave(check.Device);
    port.Exclusive = check.Exclusive;
    CopyText(port.Description, sizeof port.Description, path);
    char name[64];
    if (ttyName) CopyText(name, sizeof name, ttyName);
    else TtyNameOf(path, name, sizeof name);
    port.Usb = DescribeUsbSerialPort(name, &port.UsbFacts);

    // Raw: a cooked tty echoes by itself and turns line ends around.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CRTSCTS | HUPCL);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;  // with O_NONBLOCK: no data is EAGAIN, a read of 0 a hang-up
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        if (port.Exclusive) ioctl(fd, TIOCNXCL);
        close(fd);
        return false;
    }
    // Opening the vendor's device resets the chip and its buffers.
    tcflush(fd, TCIOFLUSH);
    port.ReceivedStart = port.ReceivedEnd = 0;
    port.Open = true;
    return true;
}

// Whether something is at the named path: anything but "not there" is
// listed, so that the open can tell what is wrong with it.
bool PortPathPresent(const TtyBackendState& tty) {
    struct stat st;
    return stat(tty.PortPath, &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The vendor's list: every FTDI device, and an adapter that the open by
// description would take under USB IDs of its maker's own.
bool IsListed(const UsbSerialPort& port) { return port.VendorId == Ft232rVendorId || IsFt232r(port); }

void FillNode(DeviceListNode& node, const UsbSerialPort* usb, const char* fallbackName) {
    std::memset(&node, 0, sizeof node);
    if (usb) {
        node.Id = (uint32_t(usb->VendorId) << 16) | usb->ProductId;
        CopyText(node.SerialNumber, sizeof node.SerialNumber, usb->Serial);
        CopyText(node.Description, sizeof node.Description, usb->Product);
    } else {
        node.Id = NamedPortId;
        CopyText(node.Description, sizeof node.Description, fallbackName);
    }
}
}  // namespace

DriverStatus TtyCreateDeviceList(void* context, uint32_t* count) {
    TtyBackendState& tty = TtyOf(context);
    if (tty.PortPath) {
        *count = PortPathPresent(tty) ? 1 : 0;
        return DriverOk;
    }
    if (!TtyListReadable()) return DriverIoError;
    UsbSerialPort ports[MaxUsbSerialPorts];
    const int n = ListUsbSerialPorts(ports, MaxUsbSerialPorts);
    uint32_t listed = 0;
    for (int i = 0; i < n; ++i)
        if (IsListed(ports[i])) ++listed;
    *count = listed;
    return DriverOk;
}

DriverStatus TtyGetDeviceList(void* context, DeviceListNode* nodes, uint32_t* count) {
    TtyBackendState& tty = TtyOf(context);
    if (tty.PortPath) {
        if (!PortPathPresent(tty)) {
            *count = 0;
            return DriverOk;
        }
        if (*count < 1) return DriverIoError;
        char name[64];
        TtyNameOf(tty.PortPath, name, sizeof name);
        UsbSerialPort usb;
        FillNode(nodes[0], DescribeUsbSerialPort(name, &usb) ? &usb : nullptr, tty.PortPath);
        *count = 1;
        return DriverOk;
    }
    if (!TtyListReadable()) return DriverIoError;
    UsbSerialPort ports[MaxUsbSerialPorts];
    const int n = ListUsbSerialPorts(ports, MaxUsbSerialPorts);
    uint32_t listed = 0;
    for (int i = 0; i < n; ++i) {
        if (!IsListed(ports[i])) continue;
        if (listed < *count) FillNode(nodes[listed], &ports[i], ports[i].Name);
        ++listed;
    }
    // More adapters than nodes given: the caller's list is out of date.
    if (listed > *count) return DriverIoError;
    *count = listed;
    return DriverOk;
}

DriverStatus TtyOpenEx(void* context, const char* description, uint32_t flags, DriverHandle* handle) {
    TtyBackendState& tty = TtyOf(context);
    if (flags != OpenByDescription || !description) return NotSupported;
    TtyPort* slot = nullptr;
    for (auto& port : tty.Ports)
        if (!port.Open) {
            slot = &port;
            break;
        }
    if (!slot) return DriverIoError;

    // A refused port is looked at again only now and then; meanwhile the
    // open fails as for a missing adapter.
    if (tty.Refused && MonotonicMs() - tty.RefusedAtMs < RefusalRetryMs) return DriverNotFound;

    char found_path[PATH_MAX];
    const char* path = found_path;
    const char* ttyName = nullptr;
    if (tty.PortPath) {
        // The device the user named stands for the adapter, whatever its
        // USB description; its path is used whole.
        path = tty.PortPath;
    } else {
        // The first FT232R adapter, as discovery finds them, with the
        // description asked for.
        const int n = ListFt232rAdapters(tty.Found, MaxUsbSerialPorts, AdapterOrder::ByPortNumber);
        int found = -1;
        for (int i = 0; i < n && found < 0; ++i)
            if (std::strcmp(tty.Found[i].Port.Product, description) == 0) found = i;
        if (found < 0) return DriverNotFound;
        std::snprintf(found_path, sizeof found_path, "%s", tty.Found[found].Node);
        ttyName = tty.Found[found].Port.Name;
    }
    if (!Opened(tty, *slot, path, ttyName)) return DriverNotFound;
    *handle = slot;
    return DriverOk;
}

DriverStatus TtyGetDeviceInfo(void* context, DriverHandle h, uint32_t* type, uint32_t* id, char* serial,
                              char* description) {
    TtyPort* port = PortOf(TtyOf(context), h);
    if (!port) return InvalidHandle;
    if (Gone(*port)) return DeviceGone;
    DeviceListNode node;
    FillNode(node, port->Usb ? &port->UsbFacts : nullptr, port->Description);
    if (type) *type = 0;  // the chip type is not known through the tty
    if (id) *id = node.Id;
    // The driver interface's texts: 16 bytes of serial number, 64 of description.
    if (serial) CopyText(serial, sizeof node.SerialNumber, node.SerialNumber);
    if (description) CopyText(description, sizeof node.Description, node.Description);
    return DriverOk;
}

DriverStatus TtyClose(void* context, DriverHandle h) {
    TtyPort* port = PortOf(TtyOf(context), h);
    if (!port) return InvalidHandle;
    if (port->Exclusive) ioctl(port->Fd, TIOCNXCL);
    close(port->Fd);
    port->Open = false;
    port->Fd = -1;
    return DriverOk;
}
