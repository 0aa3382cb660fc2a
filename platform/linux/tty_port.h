// What a port path is, told before anything opens it, and the lock that
// keeps a second program off a port this one uses: the checks that set
// "not there (yet)" apart from "can never serve as the adapter".
#pragma once
#include <sys/types.h>

#include <cstddef>

enum class PortVerdict {
    Ready,             // a terminal, opened, locked and exclusive
    Absent,            // not there (yet), or gone: waited for
    NotTerminal,       // a file, a directory, a FIFO, a device that is no tty
    PermissionDenied,  // the user may not open it
    InUse,             // another program holds it
    PathTooLong,       // the system cannot take the path whole
    OwnTerminal,       // the terminal this program runs in
    Unusable,          // any other lasting reason (a symbolic link loop, ...)
};

// Hint added to a permission refusal.
constexpr const char* PermissionHint =
    "install the package's udev rule, or add yourself to the dialout group and log in again";

// Room for a reason in words: the lock's path may be part of it.
constexpr size_t PortReasonSize = 256;

struct PortCheck {
    PortVerdict Verdict;
    int Fd;            // Ready: the open descriptor (raw mode is the caller's)
    dev_t Device;      // Ready, InUse: the device number
    bool Exclusive;    // Ready: TIOCEXCL taken
    char Reason[PortReasonSize];  // not Ready: the reason in words, without the path
};

// Where lock files go: /run/lock unless a test points elsewhere. The text
// must outlive its use.
void SetTtyLockRoot(const char* root);
// The lock file's path for the character device `device`.
void PortLockPath(dev_t device, char* out, size_t size);

// Tells what `path` is with stat (and sysfs for a character device), and only
// for a terminal of the tty subsystem opens it non-blocking without making it
// the controlling terminal, takes the port's lock (held until another port is
// locked or the program ends, so it stays taken between devices) and TIOCEXCL
// (not on a pseudo-terminal).
PortCheck CheckAndOpenPort(const char* path);

// A port's lock held apart from the adapter's (each scanner of station
// mode's supervisor keeps its own).
struct PortLock {
    int Fd = -1;
    dev_t Device = 0;
    char Path[4096];
};
// The same checks, open and lock, the lock kept in `held` (a lock it held
// of another port released).
PortCheck CheckAndOpenPortLocked(const char* path, PortLock* held);
// Releases the lock `held` holds, if any.
void ReleasePortLock(PortLock* held);
// Whether the device number is a Unix98 pseudo-terminal slave.
bool IsPtySlave(dev_t device);
// Releases the lock held, if any; for the end of a test.
void ReleaseTtyPortLock();
