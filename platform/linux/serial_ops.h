// The two ways to make the adapter hand over received bytes at once: the
// driver's sysfs attributes (root only) and the serial driver's low-latency
// mode (any user). A table of operations, so that a test can stand in for an
// adapter, which a pseudo-terminal cannot.
#pragma once
#include "base/by_name.h"

struct TtySerialOps {
    FilledByName ByName = {};  // filled by name only (base/by_name.h)
    // Writes `value` in decimal into the driver attribute of tty `name`;
    // 0, or the errno of the failure.
    int (*WriteAttribute)(const char* name, const char* attribute, unsigned value);
    // Turns on ASYNC_LOW_LATENCY on the open tty `fd` and confirms it by
    // reading it back; 0, or the errno of the failure.
    int (*SetLowLatency)(int fd);
};

// The kernel's operations.
const TtySerialOps* KernelSerialOps();
// The operations the backend uses from now on; null puts the kernel's back.
// The table must outlive its use.
void InstallTtySerialOps(const TtySerialOps* ops);
const TtySerialOps* TtySerialOpsInUse();
