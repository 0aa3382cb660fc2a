// The line settings on a tty: termios for the flow control, the data format
// and the speed, each read back; the latency timer and the event character
// through the driver's sysfs attribute or the serial driver's low-latency
// mode.
#include "platform/linux/tty_backend_state.h"

#include <termios.h>

#include <cerrno>

#include "platform/linux/serial_ops.h"

namespace {
// The kernel's ftdi_sio takes the event character with this bit to enable it.
constexpr unsigned EventCharEnable = 0x100;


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

void NoFlowControl(termios& t, unsigned, unsigned) {
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
}
bool HasNoFlowControl(const termios& t, unsigned, unsigned) {
    return !(t.c_cflag & CRTSCTS) && !(t.c_iflag & (IXON | IXOFF | IXANY));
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
}  // namespace

DriverStatus TtySetFlowControl(void* context, DriverHandle h, uint16_t mode, uint8_t, uint8_t) {
    TtyPort* port = PortOf(TtyOf(context), h);
    if (!port) return InvalidHandle;
    port->Account.FlowControl = mode;
    if (mode != 0) return NoteServed(port->Account.Flow, NotSupported);  // the link uses none
    return NoteServed(port->Account.Flow,
                      ChangeTermios(*port, NoFlowControl, 0, 0, HasNoFlowControl));
}

DriverStatus TtySetDataCharacteristics(void* context, DriverHandle h, uint8_t bits, uint8_t stopBits,
                                       uint8_t parity) {
    TtyPort* port = PortOf(TtyOf(context), h);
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

DriverStatus TtySetBaudRate(void* context, DriverHandle h, uint32_t baud) {
    TtyPort* port = PortOf(TtyOf(context), h);
    if (!port) return InvalidHandle;
    port->Account.BaudRate = baud;
    for (const auto& rate : BaudCodes)
        if (rate.Baud == baud)
            return NoteServed(port->Account.Baud,
                              ChangeTermios(*port, SetSpeed, unsigned(rate.Code), 0, HasSpeed));
    return NoteServed(port->Account.Baud, NotSupported);
}

DriverStatus TtySetLatencyTimer(void* context, DriverHandle h, uint8_t ms) {
    TtyPort* port = PortOf(TtyOf(context), h);
    if (!port) return InvalidHandle;
    if (Gone(*port)) return DeviceGone;
    port->Account.LatencyMs = ms;
    return ServeByAttribute(*port, port->Account.Latency, "latency_timer", ms);
}

DriverStatus TtySetChars(void* context, DriverHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                         uint8_t errorEnabled) {
    TtyPort* port = PortOf(TtyOf(context), h);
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
