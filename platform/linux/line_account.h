// What the tty backend set on the open adapter and how the kernel served each
// setting, so that a check of the adapter can tell the technician.
#pragma once
#include <cstdint>

#include "driver/driver.h"

// How a setting was served.
enum class Served : uint8_t {
    NotSet,           // not asked for since the open
    Driver,           // the driver took it as asked (termios, the simulated adapter)
    DriverAttribute,  // ftdi_sio's sysfs attribute (latency_timer, event_char)
    LowLatency,       // the serial driver's low-latency mode stands in for the attribute
    NotNeeded,        // a pseudo-terminal: nothing is held back, nothing to set
    Failed,           // neither way could be had, or the driver refused it
};

struct LineSetting {
    Served How;
    int AttributeError;   // errno of the attribute write, when it failed
    int LowLatencyError;  // errno of the low-latency mode, when it failed
};

// The values as the driver interface gives them: stop bits 0 (one) or 2
// (two); parity 0 none, 1 odd, 2 even; flow control 0 none.
// Zeroed at the open: every setting NotSet.
struct LineAccount {
    uint32_t BaudRate;
    LineSetting Baud;
    uint8_t DataBits, StopBits, Parity;
    LineSetting Format;
    uint16_t FlowControl;
    LineSetting Flow;
    uint8_t LatencyMs;
    LineSetting Latency;
    uint8_t EventChar;
    bool EventCharEnabled;
    LineSetting Event;
    uint8_t ErrorChar;
    bool ErrorCharEnabled;
    LineSetting Error;
};

struct TtyBackendState;
// The account of the open tty `h`; null when it is no open tty of the backend
// with state `tty`.
const LineAccount* TtyLineAccount(TtyBackendState* tty, DriverHandle h);
// The account of the tty the backend has open (the one adapter of the
// process); null when none is open.
const LineAccount* TtyOpenLineAccount(const TtyBackendState* tty);
