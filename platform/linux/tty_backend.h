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
// (not a terminal, permission denied, in use, ...), or, for a watcher, that
// the named port is not there and is waited for (Verdict Absent). Serial
// grows with every new reason, so that a front end reports each once.
struct TtyPortRefusal {
    PortVerdict Verdict;
    unsigned Serial;
    char Reason[PortReasonSize];
    char Path[PATH_MAX];
};
// True while the last look at the port refused it; the refusal then in `refusal`.
bool TtyPortRefused(TtyPortRefusal* refusal);
// Called once for each new reason the named port (SetTtyPortPath) is refused,
// and once each time it is found not there after it was, or at the first look:
// on the thread that looked, inside the open, so that what the front end
// says of the port comes before the link's own lines. Null: nobody is told.
void SetTtyPortWatcher(void (*watcher)(const TtyPortRefusal& notice));

// Opens serial port number n (1..255) of the platform, /dev/ttyS<n-1>, and
// closes it again at once; true when it could be opened.
bool ProbeTtySerialPort(unsigned n);

// Closes every port this backend holds open and gives up its lock; for the
// end of a test.
void CloseAllTtyPorts();
