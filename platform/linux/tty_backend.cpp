// The fifteen driver operations on a kernel tty (raw mode, line settings,
// received bytes taken in one read into a buffer of our own, write-and-drain,
// break, the driver's sysfs attributes, and the hang-up of a tty whose adapter
// or pseudo-terminal master has gone) are in tty_open.cpp, tty_settings.cpp
// and tty_data.cpp.
// The tty backend's table, its state and shared helpers, and what the front
// end asks of it beside the driver operations (the port named, the watcher
// of refusals, the line account, the port sweep).
#include "platform/linux/tty_backend_state.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/tty_port.h"

TtyPort* PortOf(TtyBackendState& tty, DriverHandle h) {
    for (auto& port : tty.Ports)
        if (h == &port && port.Open) return &port;
    return nullptr;
}

void CopyText(char* out, size_t size, const char* text) {
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

void TtyNameOf(const char* path, char* name, size_t size) {
    char real[PATH_MAX];
    name[0] = '\0';
    if (!realpath(path, real)) return;
    const char* slash = std::strrchr(real, '/');
    CopyText(name, size, slash ? slash + 1 : real);
}

bool Gone(TtyPort& port) {
    if (port.HungUp) return true;
    pollfd p = {port.Fd, 0, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) port.HungUp = true;
    return port.HungUp;
}

void NoteError(TtyPort& port, int error) {
    if (error == EIO || error == ENXIO || error == ENODEV || error == EBADF) port.HungUp = true;
}

namespace {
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

void InstallTtyBackend(TtyBackendState* tty, const char* portPath) {
    tty->PortPath = portPath;
    tty->Refused = false;
    tty->AbsenceTold = false;
    InstallDriver(&Backend, tty);
}

const LineAccount* TtyLineAccount(TtyBackendState* tty, DriverHandle h) {
    const TtyPort* port = PortOf(*tty, h);
    return port ? &port->Account : nullptr;
}

const LineAccount* TtyOpenLineAccount(const TtyBackendState* tty) {
    for (const auto& port : tty->Ports)
        if (port.Open) return &port.Account;
    return nullptr;
}

void SetTtyPortWatcher(TtyBackendState* tty, TtyPortWatcher watcher, void* context) {
    tty->Watcher = watcher;
    tty->WatcherContext = watcher ? context : nullptr;
}

bool TtyPortRefused(const TtyBackendState* tty, TtyPortRefusal* refusal) {
    if (!tty->Refused) return false;
    *refusal = tty->Refusal;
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

void CloseAllTtyPorts(TtyBackendState* tty) {
    for (auto& port : tty->Ports)
        if (port.Open) TtyClose(tty, &port);
    ReleaseTtyPortLock();
    tty->Refused = false;
    tty->AbsenceTold = false;
}
