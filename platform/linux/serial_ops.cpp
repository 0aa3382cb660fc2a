// The kernel's side of the latency settings: sysfs attributes and the
// low-latency flag of the serial driver.
#include "platform/linux/serial_ops.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/linux/tty_sysfs.h"

namespace {
int KernelWriteAttribute(const char* name, const char* attribute, unsigned value) {
    errno = 0;
    if (WritePortAttribute(name, attribute, value)) return 0;
    return errno ? errno : EIO;
}

// ftdi_sio then runs a 1 ms timer, which serves any request for a short one.
int KernelSetLowLatency(int fd) {
    serial_struct s;
    if (ioctl(fd, TIOCGSERIAL, &s) != 0) return errno;
    s.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &s) != 0) return errno;
    if (ioctl(fd, TIOCGSERIAL, &s) != 0) return errno;
    return (s.flags & ASYNC_LOW_LATENCY) ? 0 : EOPNOTSUPP;
}

const TtySerialOps Kernel = {
    .WriteAttribute = KernelWriteAttribute,
    .SetLowLatency = KernelSetLowLatency,
};
const TtySerialOps* InUse = &Kernel;
}  // namespace

const TtySerialOps* KernelSerialOps() { return &Kernel; }
void InstallTtySerialOps(const TtySerialOps* ops) { InUse = ops ? ops : &Kernel; }
const TtySerialOps* TtySerialOpsInUse() { return InUse; }
