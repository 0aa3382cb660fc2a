// Whether another program holds a serial port: the updater locks a port for
// its whole run with flock on a file under /run/lock named by the port's
// device number, so that two paths to one adapter are one port.
#pragma once
#include <sys/types.h>

#include <cstddef>

// Where the lock files are; "/run/lock" unless a test points elsewhere. The
// text must outlive its use.
void SetPortLockDir(const char* dir);
// The lock file's path for the character device `device`.
void PortLockPath(dev_t device, char* out, size_t size);

// True when a program holds the lock of `device`; `pid` is then its process
// id, or 0 where the system does not tell. Reads only: it never takes the
// lock, so a program starting at the same moment is not turned away.
bool PortLockHeld(dev_t device, long* pid);
