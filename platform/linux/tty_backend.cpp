// The fifteen driver operations on a kernel tty: raw mode, line settings,
// received bytes taken in one read into a buffer of our own, write-and-drain,
// break, the driver's sysfs attributes, and the hang-up of a tty whose adapter
// (or pseudo-terminal master) has gone.
#include "platform/linux/tty_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/adapters.h"
#include "platform/linux/line_account.h"
#include "platform/linux/serial_ops.h"
#include "platform/linux/tty_port.h"
#include "platform/linux/tty_sysfs.h"
#include "platform/posix/host_posix.h"

namespace {
constexpr DriverStatus InvalidHandle = DriverInvalidHandle;
constexpr DriverStatus NotSupported = DriverNotSupported;
constexpr DriverStatus DeviceGone = DriverIoError;

// The device-ID word of a port named by path that is not a USB device: the
// user named it as the adapter, and a zero would only send the link into its
// list-refresh passes, which wait for a driver that has not read the ID yet.
constexpr uint32_t NamedPortId = (uint32_t(Ft232rVendorId) << 16) | Ft232rProductId;

// The adapters discovery finds, kept here: too large for the stack of every open.
Ft232rAdapter Found[MaxUsbSerialPorts];

// A write that makes no progress for this long has failed (the far end does
// not take bytes: a stuck pseudo-terminal, a wedged adapter).
constexpr int WriteStallMs = 2000;

// A port that can never serve is looked at again after this long, so that a
// fixed permission or a freed port is picked up without a check every 100 ms.
constexpr uint32_t RefusalRetryMs = 3000;

// What one read takes from the kernel: more than a flood can bring between
// two status queries of the exchange (38400 baud gives 4 bytes a millisecond).
constexpr uint32_t ReceiveBufferSize = 4096;

// The kernel's ftdi_sio takes the event character with this bit to enable it.
constexpr unsigned EventCharEnable = 0x100;

constexpr int MaxPorts = 2;  // the link holds one adapter; one more for safety

struct TtyPort {
    bool Open;
    int Fd;
    bool Exclusive;  // TIOCEXCL taken; given back before the close
    bool Pty;        // a pseudo-terminal: no line, no latency timer, no event character
    bool Usb;
    bool HungUp;     // latched once the tty reported its hang-up
    UsbSerialPort UsbFacts;
    char Description[64];
    // Received bytes read from the kernel, not yet handed to the link.
    uint8_t Received[ReceiveBufferSize];
    uint32_t ReceivedStart, ReceivedEnd;
    LineAccount Account;  // what was set since the open, and how
};

TtyPort Ports[MaxPorts];
const char* PortPath = nullptr;

TtyPortRefusal Refusal = {};
bool Refused = false;        // the last look at the port refused it
uint32_t RefusedAtMs = 0;
bool AbsenceTold = false;    // the named port was found not there, and the watcher told
void (*Watcher)(const TtyPortRefusal&) = nullptr;

TtyPort* PortOf(DriverHandle h) {
    for (auto& port : Ports)
        if (h == &port && port.Open) return &port;
    return nullptr;
}

// Copies as much of `text` as fits, always terminated.
void CopyText(char* out, size_t size, const char* text) {
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// The tty's name for sysfs: the last part of the path with links resolved.
void TtyNameOf(const char* path, char* name, size_t size) {
    char real[PATH_MAX];
    name[0] = '\0';
    if (!realpath(path, real)) return;
    const char* slash = std::strrchr(real, '/');
    CopyText(name, size, slash ? slash + 1 : real);
}

// True once the tty is gone: a hang-up seen before, or poll says so now.
bool Gone(TtyPort& port) {
    if (port.HungUp) return true;
    pollfd p = {port.Fd, 0, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) port.HungUp = true;
    return port.HungUp;
}

// Errors after which the tty will never work again.
void NoteError(TtyPort& port, int error) {
    if (error == EIO || error == ENXIO || error == ENODEV || error == EBADF) port.HungUp = true;
}

DriverStatus ChangeTermios(TtyPort& port, void (*change)(termios&, unsigned, unsigned),
                           unsigned a, unsigned b, bool (*check)(const termios&, unsigned, unsigned)) {
    termios t;
    if (Gone(port) || tcgetattr(port.Fd, &t) != 0) return DeviceGone;
    change(t, a, b);
    if (tcsetattr(port.Fd, TCSANOW, &t) != 0) {
        NoteError(port, errno);
        return DeviceGone;
    }
    // tcsetattr succeeds when any part was taken; only a read-back tells
    // whether the whole setting holds.
    termios now;
    if (tcgetattr(port.Fd, &now) != 0 || !check(now, a, b)) return NotSupported;
    return DriverOk;
}

// Notes how a termios setting went; returns its status.
DriverStatus NoteServed(LineSetting& setting, DriverStatus status) {
    setting = {};
    setting.How = status == DriverOk ? Served::Driver : Served::Failed;
    return status;
}

// A new notice about the port, told to the watcher.
void Note(const char* path, const PortCheck& check) {
    Refusal.Verdict = check.Verdict;
    CopyText(Refusal.Reason, sizeof Refusal.Reason, check.Reason);
    CopyText(Refusal.Path, sizeof Refusal.Path, path);
    ++Refusal.Serial;
    if (Watcher) Watcher(Refusal);
}

// Notes a port that can never serve, for the front end to report.
void Refuse(const char* path, const PortCheck& check) {
    const bool same = Refused && Refusal.Verdict == check.Verdict &&
                      std::strcmp(Refusal.Reason, check.Reason) == 0;
    Refused = true;
    AbsenceTold = false;
    RefusedAtMs = MonotonicMs();
    if (!same) Note(path, check);
}

// Notes that the named port is not there: it is waited for.
void NoteAbsent(const char* path, const PortCheck& check) {
    Refused = false;
    if (AbsenceTold || path != PortPath) return;
    AbsenceTold = true;
    Note(path, check);
}

// Opens the tty at `path` once the checks found a terminal there; `ttyName`
// is its name for sysfs when discovery found it, or null to take it from the
// path.
bool Opened(TtyPort& port, const char* path, const char* ttyName) {
    const PortCheck check = CheckAndOpenPort(path);
    if (check.Verdict != PortVerdict::Ready) {
        if (check.Verdict == PortVerdict::Absent) NoteAbsent(path, check);
        else Refuse(path, check);
        return false;
    }
    Refused = false;
    AbsenceTold = false;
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
bool PortPathPresent() {
    struct stat st;
    return stat(PortPath, &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// ---- The operations ---------------------------------------------------------

DriverStatus TtyCreateDeviceList(uint32_t* count) {
    if (PortPath) {
        *count = PortPathPresent() ? 1 : 0;
        return DriverOk;
    }
    if (!TtyListReadable()) return DriverIoError;
    UsbSerialPort ports[MaxUsbSerialPorts];
    const int n = ListUsbSerialPorts(ports, MaxUsbSerialPorts);
    uint32_t ftdi = 0;
    for (int i = 0; i < n; ++i)
        if (ports[i].VendorId == Ft232rVendorId) ++ftdi;  // the vendor's list: every FTDI device
    *count = ftdi;
    return DriverOk;
}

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

DriverStatus TtyGetDeviceList(DeviceListNode* nodes, uint32_t* count) {
    if (PortPath) {
        if (!PortPathPresent()) {
            *count = 0;
            return DriverOk;
        }
        if (*count < 1) return DriverIoError;
        char name[64];
        TtyNameOf(PortPath, name, sizeof name);
        UsbSerialPort usb;
        FillNode(nodes[0], DescribeUsbSerialPort(name, &usb) ? &usb : nullptr, PortPath);
        *count = 1;
        return DriverOk;
    }
    if (!TtyListReadable()) return DriverIoError;
    UsbSerialPort ports[MaxUsbSerialPorts];
    const int n = ListUsbSerialPorts(ports, MaxUsbSerialPorts);
    uint32_t listed = 0;
    for (int i = 0; i < n; ++i) {
        if (ports[i].VendorId != Ft232rVendorId) continue;
        if (listed < *count) FillNode(nodes[listed], &ports[i], ports[i].Name);
        ++listed;
    }
    // More adapters than nodes given: the caller's list is out of date.
    if (listed > *count) return DriverIoError;
    *count = listed;
    return DriverOk;
}

DriverStatus TtyOpenEx(const char* description, uint32_t flags, DriverHandle* handle) {
    if (flags != OpenByDescription || !description) return NotSupported;
    TtyPort* slot = nullptr;
    for (auto& port : Ports)
        if (!port.Open) {
            slot = &port;
            break;
        }
    if (!slot) return DriverIoError;

    // A refused port is looked at again only now and then; meanwhile the
    // open fails as for a missing adapter.
    if (Refused && MonotonicMs() - RefusedAtMs < RefusalRetryMs) return DriverNotFound;

    char found_path[PATH_MAX];
    const char* path = found_path;
    const char* ttyName = nullptr;
    if (PortPath) {
        // The device the user named stands for the adapter, whatever its
        // USB description; its path is used whole.
        path = PortPath;
    } else {
        // The first FT232R adapter, as discovery finds them, with the
        // description asked for.
        const int n = ListFt232rAdapters(Found, MaxUsbSerialPorts, AdapterOrder::ByPortNumber);
        int found = -1;
        for (int i = 0; i < n && found < 0; ++i)
            if (std::strcmp(Found[i].Port.Product, description) == 0) found = i;
        if (found < 0) return DriverNotFound;
        std::snprintf(found_path, sizeof found_path, "%s", Found[found].Node);
        ttyName = Found[found].Port.Name;
    }
    if (!Opened(*slot, path, ttyName)) return DriverNotFound;
    *handle = slot;
    return DriverOk;
}

void NoFlowControl(termios& t, unsigned, unsigned) {
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
}
bool HasNoFlowControl(const termios& t, unsigned, unsigned) {
    return !(t.c_cflag & CRTSCTS) && !(t.c_iflag & (IXON | IXOFF | IXANY));
}

DriverStatus TtySetFlowControl(DriverHandle h, uint16_t mode, uint8_t, uint8_t) {
    TtyPort* port = PortOf(h);
    if (!port) return InvalidHandle;
    port->Account.FlowControl = mode;
    if (mode != 0) return NoteServed(port->Account.Flow, NotSupported);  // the link uses none
    return NoteServed(port->Account.Flow,
                      ChangeTermios(*port, NoFlowControl, 0, 0, HasNoFlowControl));
}

// Data format as the driver interface gives it: 7 or 8 data bits; stop bits
// 0 (one) or 2 (two); parity 0 none, 1 odd, 2 even.
tcflag_t FormatFlags(unsigned bits, unsigned stopAndParity) {
    const unsigned stop = stopAndParity >> 8, parity = stopAndParity & 0xFF;
    tcflag_t f = bits == 7 ? CS7 : CS8;
    if (stop == 2) f |= CSTOPB;
    if (parity == 1) f |= PARENB | PARODD;
    if (parity == 2) f |= PARENB;
    return f;
}
constexpr tcflag_t FormatMask = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
void SetFormat(termios& t, unsigned bits, unsigned stopAndParity) {
    t.c_cflag = (t.c_cflag & ~FormatMask) | FormatFlags(bits, stopAndParity);
}
bool HasFormat(const termios& t, unsigned bits, unsigned stopAndParity) {
    return (t.c_cflag & FormatMask) == FormatFlags(bits, stopAndParity);
}

DriverStatus TtySetDataCharacteristics(DriverHandle h, uint8_t bits, uint8_t stopBits,
                                       uint8_t parity) {
    TtyPort* port = PortOf(h);
    if (!port) return InvalidHandle;
    LineAccount& a = port->Account;
    a.DataBits = bits;
    a.StopBits = stopBits;
    a.Parity = parity;
    if ((bits != 7 && bits != 8) || (stopBits != 0 && stopBits != 2) || parity > 2)
        return NoteServed(a.Format, NotSupported);
    return NoteServed(a.Format,
                      ChangeTermios(*port, SetFormat, bits, unsigned(stopBits) << 8 | parity, HasFormat));
}

struct BaudCode {
    uint32_t Baud;
    speed_t Code;
};
constexpr BaudCode BaudCodes[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {921600, B921600}, {1000000, B1000000}, {2000000, B2000000}, {3000000, B3000000},
};

void SetSpeed(termios& t, unsigned code, unsigned) { cfsetspeed(&t, speed_t(code)); }
bool HasSpeed(const termios& t, unsigned code, unsigned) {
    return cfgetospeed(&t) == speed_t(code) && cfgetispeed(&t) == speed_t(code);
}

DriverStatus TtySetBaudRate(DriverHandle h, uint32_t baud) {
    TtyPort* port = PortOf(h);
    if (!port) return InvalidHandle;
    port->Account.BaudRate = baud;
    for (const auto& rate : BaudCodes)
        if (rate.Baud == baud)
            return NoteServed(port->Account.Baud,
                              ChangeTermios(*port, SetSpeed, unsigned(rate.Code), 0, HasSpeed));
    return NoteServed(port->Account.Baud, NotSupported);
}

// Where the driver attribute cannot be written (ftdi_sio's are root's), the
// serial driver's low-latency mode, which any user may set, hands bytes over
// within a millisecond: it serves both a short latency timer and the event
// character, whose only job is to cut that wait short.
DriverStatus ServeByAttribute(TtyPort& port, LineSetting& setting, const char* attribute,
                              unsigned value) {
    setting = {};
    if (port.Pty && !port.Usb) {
        setting.How = Served::NotNeeded;  // nothing is held back on a pseudo-terminal
        return DriverOk;
    }
    const TtySerialOps* ops = TtySerialOpsInUse();
    if (port.Usb) {
        setting.AttributeError = ops->WriteAttribute(port.UsbFacts.Name, attribute, value);
        if (setting.AttributeError == 0) {
            setting.How = Served::DriverAttribute;
            return DriverOk;
        }
    }
    setting.LowLatencyError = ops->SetLowLatency(port.Fd);
    setting.How = setting.LowLatencyError == 0 ? Served::LowLatency : Served::Failed;
    return setting.How == Served::LowLatency ? DriverOk : NotSupported;
}

DriverStatus TtySetLatencyTimer(DriverHandle h, uint8_t ms) {
    TtyPort* port = PortOf(h);
    if (!port) return InvalidHandle;
    if (Gone(*port)) return DeviceGone;
    port->Account.LatencyMs = ms;
    return ServeByAttribute(*port, port->Account.Latency, "latency_timer", ms);
}

DriverStatus TtySetChars(DriverHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                         uint8_t errorEnabled) {
    TtyPort* port = PortOf(h);
    if (!port) return InvalidHandle;
    if (Gone(*port)) return DeviceGone;
    LineAccount& a = port->Account;
    a.EventChar = eventChar;
    a.EventCharEnabled = eventEnabled != 0;
    a.ErrorChar = errorChar;
    a.ErrorCharEnabled = errorEnabled != 0;
    a.Error = {};
    if (errorEnabled) {  // the kernel offers no error character
        a.Error.How = a.Event.How = Served::Failed;
        return NotSupported;
    }
    a.Error.How = Served::NotNeeded;
    const unsigned value = eventEnabled ? (EventCharEnable | eventChar) : 0;
    return ServeByAttribute(*port, a.Event, "event_char", value);
}

uint32_t Buffered(const TtyPort& port) { return port.ReceivedEnd - port.ReceivedStart; }

// One read of what the kernel holds into the empty buffer: the only system
// call a status query or a read costs. A read of 0 (VMIN 1, non-blocking) or
// EIO is the hang-up.
void Fill(TtyPort& port) {
    if (Buffered(port) > 0 || port.HungUp) return;
    port.ReceivedStart = port.ReceivedEnd = 0;
    for (;;) {
        const ssize_t n = read(port.Fd, port.Received, sizeof port.Received);
        if (n > 0) port.ReceivedEnd = uint32_t(n);
        else if (n == 0) port.HungUp = true;
        else if (errno == EINTR) continue;
        else if (errno != EAGAIN) NoteError(port, errno);
        return;
    }
}

// Bytes waiting: those in the buffer, or, when it is empty, what one read
// brings. Nothing is left out of the count that the read would hand over.
DriverStatus TtyGetStatus(DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue, uint32_t* events) {
    TtyPort* port = PortOf(h);
    if (!port) return InvalidHandle;
    Fill(*port);
    if (Buffered(*port) == 0 && port->HungUp) return DeviceGone;
    *rxQueue = Buffered(*port);
    *txQueue = 0;  // every write has drained before it returns
    *events = 0;
    return DriverOk;
}

DriverStatus TtyRead(DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got) {
    TtyPort* port = PortOf(h);
    if (!port) return InvalidHandle;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < wanted) {
        Fill(*port);
        const uint32_t n = std::min(wanted - done, Buffered(*port));
        if (n == 0) break;
        std::memcpy(out + done, port->Received + port->ReceivedStart, n);
        port->ReceivedStart += n;
        done += n;
    }
    if (done == 0 && port->HungUp) return DeviceGone;
    *got = done;
    return DriverOk;
}

DriverStatus TtyWrite(DriverHandle h, const void* buffer, uint32_t length, uint32_t* written) {
    TtyPort* port = PortOf(h);
    if (!port) return InvalidHandle;
    if (Gone(*port)) return DeviceGone;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = write(port->Fd, in + done, length - done);
        if (n > 0) {
            done += uint32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            NoteError(*port, errno);
            return DeviceGone;
        }
        pollfd p = {port->Fd, POLLOUT, 0};
        const int ready = poll(&p, 1, WriteStallMs);
        if (ready <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            if (ready > 0) port->HungUp = true;
            return DriverIoError;
        }
    }
    // The vendor's write returns once the bytes have (nearly) left; the echo
    // window that follows is timed from here.
    while (tcdrain(port->Fd) != 0) {
        if (errno == EINTR) continue;
        NoteError(*port, errno);
        return DeviceGone;
    }
    *written = done;
    return DriverOk;
}

DriverStatus Break(DriverHandle h, unsigned long request) {
    TtyPort* port = PortOf(h);
    if (!port) return InvalidHandle;
    if (Gone(*port)) return DeviceGone;
    if (ioctl(port->Fd, request) != 0) {
        NoteError(*port, errno);
        return DriverIoError;
    }
    return DriverOk;
}
DriverStatus TtySetBreakOn(DriverHandle h) { return Break(h, TIOCSBRK); }
DriverStatus TtySetBreakOff(DriverHandle h) { return Break(h, TIOCCBRK); }

DriverStatus TtyGetDeviceInfo(DriverHandle h, uint32_t* type, uint32_t* id, char* serial,
                              char* description) {
    TtyPort* port = PortOf(h);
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

DriverStatus TtyClose(DriverHandle h) {
    TtyPort* port = PortOf(h);
    if (!port) return InvalidHandle;
    if (port->Exclusive) ioctl(port->Fd, TIOCNXCL);
    close(port->Fd);
    port->Open = false;
    port->Fd = -1;
    return DriverOk;
}

const DriverBackend Backend = {
    .CreateDeviceList = TtyCreateDeviceList,
    .GetDeviceList = TtyGetDeviceList,
    .OpenEx = TtyOpenEx,
    .SetFlowControl = TtySetFlowControl,
    .SetDataCharacteristics = TtySetDataCharacteristics,
    .SetBaudRate = TtySetBaudRate,
    .SetLatencyTimer = TtySetLatencyTimer,
    .SetChars = TtySetChars,
    .GetStatus = TtyGetStatus,
    .Read = TtyRead,
    .Write = TtyWrite,
    .SetBreakOn = TtySetBreakOn,
    .SetBreakOff = TtySetBreakOff,
    .GetDeviceInfo = TtyGetDeviceInfo,
    .Close = TtyClose,
};
}  // namespace

const DriverBackend* TtyBackend() { return &Backend; }

const LineAccount* TtyLineAccount(DriverHandle h) {
    const TtyPort* port = PortOf(h);
    return port ? &port->Account : nullptr;
}

const LineAccount* TtyOpenLineAccount() {
    for (const auto& port : Ports)
        if (port.Open) return &port.Account;
    return nullptr;
}

void SetTtyPortPath(const char* path) {
    PortPath = path;
    Refused = false;
    AbsenceTold = false;
}

void SetTtyPortWatcher(void (*watcher)(const TtyPortRefusal& notice)) { Watcher = watcher; }

bool TtyPortRefused(TtyPortRefusal* refusal) {
    if (!Refused) return false;
    *refusal = Refusal;
    return true;
}

bool ProbeTtySerialPort(unsigned n) {
    if (n < 1) return false;
    char path[256];
    std::snprintf(path, sizeof path, "%s/ttyS%u", TtyDevRoot(), n - 1);
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void CloseAllTtyPorts() {
    for (auto& port : Ports)
        if (port.Open) TtyClose(&port);
    ReleaseTtyPortLock();
    Refused = false;
    AbsenceTold = false;
}
