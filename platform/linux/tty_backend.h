// The driver operations on a Linux kernel tty: the FT232R found by its USB
// product string among the USB serial ports, or a serial device named by
// path (a pseudo-terminal too); and the sweep over the platform's serial
// ports.
#pragma once
#include <climits>
#include <cstdint>

#include "driver/driver.h"
#include "platform/linux/tty_port.h"

// The backend's state (platform/linux/tty_backend_state.h): the open ports,
// the port named and what the last look at it found. Owned by the front end.
struct TtyBackendState;

const DriverBackend* TtyBackend();

// Installs the backend with `tty` as its context, for `portPath`: the device
// to use instead of discovery (the --port option, used whole), or null for
// discovery. An earlier refusal is forgotten. The path's text must outlive
// its use.
void InstallTtyBackend(TtyBackendState* tty, const char* portPath);

// Why the port was last refused: a port that can never serve as the adapter
// (not a terminal, permission denied, in use, ...), or, for a watcher, that
// the named port is not there and is waited for (Verdict Absent). Serial
// grows with every new reason, so that a front end reports each once.
struct TtyPortRefusal {
    PortVerdict Verdict;
    unsigned Serial;
    char Reason[PortReasonSize];
    char Path[PATH_MAX];
    // The port as it was named, whole (Path is cut to PATH_MAX); null for one
    // discovery found.
    const char* NamedPath;
};
// True while the last look at the port refused it; the refusal then in `refusal`.
bool TtyPortRefused(const TtyBackendState* tty, TtyPortRefusal* refusal);
// Called, with `context`, once for each new reason the named port is
// refused, and once each time it is found not there after it was, or at the
// first look: on the thread that looked, inside the open, so that what the
// front end says of the port comes before the link's own lines. Null:
// nobody is told.
using TtyPortWatcher = void (*)(void* context, const TtyPortRefusal& notice);
void SetTtyPortWatcher(TtyBackendState* tty, TtyPortWatcher watcher, void* context);

// Opens serial port number n (1..255) of the platform, /dev/ttyS<n-1>, and
// closes it again at once; true when it could be opened.
bool ProbeTtySerialPort(unsigned n);

// Closes every port the backend holds open in `tty` and gives up the port's
// lock; for the end of a test.
void CloseAllTtyPorts(TtyBackendState* tty);
