// Whether another program holds a serial port: the updater locks a port for
// its whole run with flock on a file under /run/lock named by the port's
// device number, so that two paths to one adapter are one port.
#pragma once
#include <sys/types.h>

#include <cstddef>

// The lock files are where the port's own lock puts them (tty_port.h:
// PortLockPath, SetTtyLockRoot).

// True when a program holds the lock of `device`; `pid` is then its process
// id, or 0 where the system does not tell. Reads only: it never takes the
// lock, so a program starting at the same moment is not turned away.
bool PortLockHeld(dev_t device, long* pid);
