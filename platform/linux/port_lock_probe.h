// Whether another program holds a serial port: the updater locks a port for
// its whole run with flock on a file under /run/lock named by the port's
// device number, so that two paths to one adapter are one port. Who holds a
// lock is read from the kernel's list (/proc/locks), never from the file's
// text, which anyone who can write the file could make say anything.
#pragma once
#include <sys/types.h>

#include <cstddef>

// The lock files are where the port's own lock puts them (tty_port.h:
// PortLockPath, SetTtyLockRoot).

// True when a program holds the lock of `device`, or its lock path is no
// regular file (then nobody can take it: the port counts as in use); `pid`
// is then the holder's process id, or 0 where the system does not tell.
// Reads only: it never takes the lock, so a program starting at the same
// moment is not turned away.
bool PortLockHeld(dev_t device, long* pid);
// True when the kernel lists a flock on the file `inode` of the file system
// `fileSystem`; `pid` is then the process that took it (0 when not told).
bool FlockHeld(dev_t fileSystem, ino_t inode, long* pid);
