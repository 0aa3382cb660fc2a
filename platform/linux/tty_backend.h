// The driver operations on a Linux kernel tty: the FT232R found by its USB
// product string among the USB serial ports, or a serial device named by
// path (a pseudo-terminal too); and the sweep over the platform's serial
// ports.
#pragma once
#include <climits>
#include <cstdint>

#include "driver/driver.h"
#include "platform/linux/tty_port.h"

const DriverBackend* TtyBackend();

// A device to use instead of discovery (the --port option), or null for
// discovery. The text must outlive its use.
void SetTtyPortPath(const char* path);

// Why the port was last refused: a port that can never serve as the adapter
// (not a terminal, permission denied, in use, ...). Serial grows with every
// new reason, so that a front end reports each once.
struct TtyPortRefusal {
    PortVerdict Verdict;
    unsigned Serial;
    char Reason[160];
    char Path[PATH_MAX];
};
// True while the last look at the port refused it; the refusal then in `refusal`.
bool TtyPortRefused(TtyPortRefusal* refusal);

// Opens serial port number n (1..255) of the platform, /dev/ttyS<n-1>, and
// closes it again at once; true when it could be opened.
bool ProbeTtySerialPort(unsigned n);

// Closes every port this backend holds open and gives up its lock; for the
// end of a test.
void CloseAllTtyPorts();
