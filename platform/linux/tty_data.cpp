// The bytes on a tty: received bytes taken in one read into the port's own
// buffer, the status query and the read from it, write-and-drain, and the
// break.
#include "platform/linux/tty_backend_state.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
// A write that makes no progress for this long has failed (the far end does
// not take bytes: a stuck pseudo-terminal, a wedged adapter).
constexpr int WriteStallMs = 2000;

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

DriverStatus Break(void* context, DriverHandle h, unsigned long request) {
    TtyPort* port = PortOf(TtyOf(context), h);
    if (!port) return InvalidHandle;
    if (Gone(*port)) return DeviceGone;
    if (ioctl(port->Fd, request) != 0) {
        NoteError(*port, errno);
        return DriverIoError;
    }
    return DriverOk;
}
}  // namespace

// Bytes waiting: those in the buffer, or, when it is empty, what one read
// brings. Nothing is left out of the count that the read would hand over.
DriverStatus TtyGetStatus(void* context, DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue, uint32_t* events) {
    TtyPort* port = PortOf(TtyOf(context), h);
    if (!port) return InvalidHandle;
    Fill(*port);
    if (Buffered(*port) == 0 && port->HungUp) return DeviceGone;
    *rxQueue = Buffered(*port);
    *txQueue = 0;  // every write has drained before it returns
    *events = 0;
    return DriverOk;
}

DriverStatus TtyRead(void* context, DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got) {
    TtyPort* port = PortOf(TtyOf(context), h);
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

DriverStatus TtyWrite(void* context, DriverHandle h, const void* buffer, uint32_t length, uint32_t* written) {
    TtyPort* port = PortOf(TtyOf(context), h);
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

DriverStatus TtySetBreakOn(void* context, DriverHandle h) { return Break(context, h, TIOCSBRK); }
DriverStatus TtySetBreakOff(void* context, DriverHandle h) { return Break(context, h, TIOCCBRK); }
