// The tty backend's state and the parts its files share: the open ports
// with their received bytes and line account, the named port and what the
// last look at it found, and the helpers every operation uses.
#pragma once
#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "driver/driver.h"
#include "platform/linux/adapters.h"
#include "platform/linux/line_account.h"
#include "platform/linux/tty_backend.h"
#include "platform/linux/tty_sysfs.h"

constexpr DriverStatus InvalidHandle = DriverInvalidHandle;
constexpr DriverStatus NotSupported = DriverNotSupported;
constexpr DriverStatus DeviceGone = DriverIoError;

// What one read takes from the kernel: more than a flood can bring between
// two status queries of the exchange (38400 baud gives 4 bytes a millisecond).
constexpr uint32_t ReceiveBufferSize = 4096;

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

struct TtyBackendState {
    TtyPort Ports[MaxPorts] = {};
    const char* PortPath = nullptr;  // the port named instead of discovery, or null
    TtyPortRefusal Refusal = {};
    bool Refused = false;      // the last look at the port refused it
    uint32_t RefusedAtMs = 0;
    bool AbsenceTold = false;  // the named port was found not there, and the watcher told
    TtyPortWatcher Watcher = nullptr;
    void* WatcherContext = nullptr;
    // The adapters discovery finds, kept here: too large for the stack of every open.
    Ft232rAdapter Found[MaxUsbSerialPorts] = {};
};
// The state the operations are called with (their context).
inline TtyBackendState& TtyOf(void* context) { return *static_cast<TtyBackendState*>(context); }

// The open port of handle `h`, or null.
TtyPort* PortOf(TtyBackendState& tty, DriverHandle h);
// Copies as much of `text` as fits, always terminated.
void CopyText(char* out, size_t size, const char* text);
// The tty's name for sysfs: the last part of the path with links resolved.
void TtyNameOf(const char* path, char* name, size_t size);
// True once the tty is gone: a hang-up seen before, or poll says so now.
bool Gone(TtyPort& port);
// Errors after which the tty will never work again.
void NoteError(TtyPort& port, int error);

// The operations, by job: finding, opening and closing (tty_open.cpp), the
// line settings (tty_settings.cpp), and the bytes and the break (tty_data.cpp).
DriverStatus TtyCreateDeviceList(void* context, uint32_t* count);
DriverStatus TtyGetDeviceList(void* context, DeviceListNode* nodes, uint32_t* count);
DriverStatus TtyOpenEx(void* context, const char* description, uint32_t flags, DriverHandle* handle);
DriverStatus TtyGetDeviceInfo(void* context, DriverHandle h, uint32_t* type, uint32_t* id, char* serial, char* description);
DriverStatus TtyClose(void* context, DriverHandle h);
DriverStatus TtySetFlowControl(void* context, DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff);
DriverStatus TtySetDataCharacteristics(void* context, DriverHandle h, uint8_t bits, uint8_t stopBits, uint8_t parity);
DriverStatus TtySetBaudRate(void* context, DriverHandle h, uint32_t baud);
DriverStatus TtySetLatencyTimer(void* context, DriverHandle h, uint8_t ms);
DriverStatus TtySetChars(void* context, DriverHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                         uint8_t errorEnabled);
DriverStatus TtyGetStatus(void* context, DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue, uint32_t* events);
DriverStatus TtyRead(void* context, DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got);
DriverStatus TtyWrite(void* context, DriverHandle h, const void* buffer, uint32_t length, uint32_t* written);
DriverStatus TtySetBreakOn(void* context, DriverHandle h);
DriverStatus TtySetBreakOff(void* context, DriverHandle h);
