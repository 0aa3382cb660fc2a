// Checking a port path before it is opened, opening it, and the per-device
// lock file under /run/lock taken with flock.
#include "platform/linux/tty_port.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/linux/port_lock_probe.h"

namespace {
// Unix98 pseudo-terminal slaves (devices.txt); sysfs lists no entry for them.
constexpr unsigned PtySlaveMajorFirst = 136, PtySlaveMajorLast = 143;
// The tty of the process itself, /dev/tty, and the pseudo-terminal
// multiplexer, whose every open makes a new pseudo-terminal.
const dev_t CurrentTty = makedev(5, 0);
const dev_t PtyMultiplexer = makedev(5, 2);

const char* LockRoot = "/run/lock";

// The adapter's lock; a port opened beside it (a scanner) keeps its own.
PortLock AdapterLock;

void Say(PortCheck& c, PortVerdict verdict, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Say(PortCheck& c, PortVerdict verdict, const char* format, ...) {
    c.Verdict = verdict;
    va_list args;
    va_start(args, format);
    std::vsnprintf(c.Reason, sizeof c.Reason, format, args);
    va_end(args);
}

// The verdict on a failed stat or open.
void SayErrno(PortCheck& c, int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:   // a device node whose device has gone
    case ENODEV:
    case EIO:     // a pseudo-terminal whose other end is closing
        Say(c, PortVerdict::Absent, "not there");
        break;
    case EACCES:
    case EPERM:
        Say(c, PortVerdict::PermissionDenied, "permission denied");
        break;
    case ENAMETOOLONG:
        Say(c, PortVerdict::PathTooLong, "path too long");
        break;
    case EBUSY:
        Say(c, PortVerdict::InUse, "in use by another program");
        break;
    default:
        Say(c, PortVerdict::Unusable, "%s", std::strerror(error));
        break;
    }
}

const char* KindOf(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISBLK(mode)) return "a block device";
    return "not a character device";
}

// The subsystem sysfs files the character device under ("tty", "mem", ...),
// or "" when it has no entry.
void SubsystemOf(dev_t device, char* out, size_t size) {
    char path[96], target[PATH_MAX];
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/subsystem", major(device), minor(device));
    out[0] = '\0';
    const ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) return;
    target[n] = '\0';
    const char* slash = std::strrchr(target, '/');
    const char* name = slash ? slash + 1 : target;
    const size_t length = std::min(std::strlen(name), size - 1);
    std::memcpy(out, name, length);
    out[length] = '\0';
}

// The controlling terminal's device number from /proc/self/stat, or 0.
dev_t ControllingTty() {
    FILE* f = std::fopen("/proc/self/stat", "re");
    if (!f) return 0;
    char text[1024];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    // After the command's closing parenthesis: state ppid pgrp session tty_nr.
    const char* p = std::strrchr(text, ')');
    unsigned long long tty = 0;
    if (!p || std::sscanf(p + 1, " %*c %*d %*d %*d %llu", &tty) != 1) return 0;
    // tty_nr: major in bits 8..15, minor in bits 0..7 and 20..31.
    return makedev(unsigned(tty >> 8) & 0xFF, unsigned(tty & 0xFF) | unsigned((tty >> 12) & 0xFFF00));
}

bool IsOwnTerminal(dev_t device) {
    if (device == CurrentTty) return true;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st;
        if (isatty(fd) && fstat(fd, &st) == 0 && st.st_rdev == device) return true;
    }
    const dev_t ctty = ControllingTty();
    return ctty != 0 && ctty == device;
}

// How often a lock file removed or replaced between its open and its lock
// is looked at anew before the port counts as in use.
constexpr int LockRounds = 4;

// What stands at the lock's path when it is no regular file.
const char* LockPathKind(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return "not a regular file";
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISCHR(st.st_mode)) return "a character device";
    return KindOf(st.st_mode);
}

// The name of user `uid`, or "user N".
void OwnerName(uid_t uid, char* out, size_t size) {
    passwd entry, *found = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found)
        std::snprintf(out, size, "%s", found->pw_name);
    else
        std::snprintf(out, size, "user %u", unsigned(uid));
}

// Takes the lock of `device` (keeping it when held already). False with the
// verdict set when the port counts as in use: another program holds the
// lock, or its path is no regular file (a directory, a link: anyone may put
// one in /run/lock, and then no program could hold the port alone), or the
// file is another user's (who could remove it under the lock). Root takes
// over such a file when nobody holds it. A lock directory that cannot be
// used at all leaves the port unlocked: TIOCEXCL still guards it.
bool Lock(PortCheck& c, dev_t device, PortLock& held) {
    if (held.Fd >= 0 && held.Device == device) return true;
    char path[PATH_MAX];
    PortLockPath(device, path, sizeof path);
    for (int round = 0; round < LockRounds; ++round) {
        // Opened without O_CREAT first: in a sticky directory the kernel refuses
        // O_CREAT on another user's file (protected_regular), though flock on it works.
        constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        int fd = open(path, O_RDWR | flags);
        if (fd < 0 && errno == EACCES) fd = open(path, O_RDONLY | flags);
        if (fd < 0 && errno == ENOENT) {
            fd = open(path, O_RDWR | O_CREAT | O_EXCL | flags, 0644);
            if (fd < 0 && errno == EEXIST) continue;  // made meanwhile: looked at anew
        }
        struct stat st;
        if (fd < 0) {
            if (errno != ELOOP && errno != EISDIR && errno != ENXIO) return true;
        } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            fd = -1;
        }
        if (fd < 0) {
            Say(c, PortVerdict::InUse, "in use: its lock %s is %s, not a regular file", path, LockPathKind(path));
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            long holder = 0;
            const bool listed = error == EWOULDBLOCK && FlockHeld(st.st_dev, st.st_ino, &holder);
            close(fd);
            if (listed && holder > 0)
                Say(c, PortVerdict::InUse, "in use by another program (process %ld)", holder);
            else
                Say(c, PortVerdict::InUse, "in use by another program");
            return false;
        }
        // Held: but only a lock on the file the path still names counts (one
        // removed or replaced meanwhile is nobody's lock any more).
        struct stat named;
        if (lstat(path, &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
            close(fd);
            continue;
        }
        if (st.st_uid != geteuid()) {
            if (geteuid() != 0) {
                close(fd);
                char owner[64];
                OwnerName(st.st_uid, owner, sizeof owner);
                Say(c, PortVerdict::InUse, "in use: its lock %s belongs to %s", path, owner);
                return false;
            }
            // Nobody holds it: root puts a file of its own in its place.
            unlink(path);
            close(fd);
            continue;
        }
        char pid[24];
        const int length = std::snprintf(pid, sizeof pid, "%ld\n", long(getpid()));
        if (ftruncate(fd, 0) == 0) [[maybe_unused]] ssize_t n = pwrite(fd, pid, size_t(length), 0);
        ReleasePortLock(&held);
        held.Fd = fd;
        held.Device = device;
        std::snprintf(held.Path, sizeof held.Path, "%s", path);
        return true;
    }
    Say(c, PortVerdict::InUse, "in use by another program");
    return false;
}
}  // namespace

void SetTtyLockRoot(const char* root) { LockRoot = root; }

void PortLockPath(dev_t device, char* out, size_t size) {
    std::snprintf(out, size, "%s/zepran-tty-%u-%u.lock", LockRoot, major(device), minor(device));
}

bool IsPtySlave(dev_t device) {
    return major(device) >= PtySlaveMajorFirst && major(device) <= PtySlaveMajorLast;
}

void ReleasePortLock(PortLock* held) {
    if (held->Fd >= 0) {
        // Removed while still held, so that no stale file is left for
        // another user; a program that opened it meanwhile finds it gone
        // from its path once it has the lock, and opens the path anew.
        struct stat open, named;
        if (fstat(held->Fd, &open) == 0 && lstat(held->Path, &named) == 0 && open.st_dev == named.st_dev &&
            open.st_ino == named.st_ino)
            unlink(held->Path);
        close(held->Fd);
    }
    held->Fd = -1;
    held->Device = 0;
}

void ReleaseTtyPortLock() { ReleasePortLock(&AdapterLock); }

PortCheck CheckAndOpenPort(const char* path) { return CheckAndOpenPortLocked(path, &AdapterLock); }

PortCheck CheckAndOpenPortLocked(const char* path, PortLock* held) {
    PortCheck c = {PortVerdict::Ready, -1, 0, false, ""};
    if (std::strlen(path) >= PATH_MAX) {
        Say(c, PortVerdict::PathTooLong, "path too long (%zu bytes, at most %d)", std::strlen(path),
            PATH_MAX - 1);
        return c;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        const int error = errno;
        SayErrno(c, error);
        if (error == ELOOP) Say(c, PortVerdict::Unusable, "too many levels of symbolic links");
        return c;
    }
    if (!S_ISCHR(st.st_mode)) {
        Say(c, PortVerdict::NotTerminal, "not a terminal (%s)", KindOf(st.st_mode));
        return c;
    }
    c.Device = st.st_rdev;
    if (st.st_rdev == PtyMultiplexer) {
        Say(c, PortVerdict::NotTerminal, "not a terminal (the pseudo-terminal multiplexer)");
        return c;
    }
    if (!IsPtySlave(st.st_rdev)) {
        char subsystem[64];
        SubsystemOf(st.st_rdev, subsystem, sizeof subsystem);
        if (std::strcmp(subsystem, "tty") != 0) {
            if (subsystem[0])
                Say(c, PortVerdict::NotTerminal, "not a terminal (a character device of the %s subsystem)",
                    subsystem);
            else
                Say(c, PortVerdict::NotTerminal, "not a terminal (a character device unknown to sysfs)");
            return c;
        }
    }
    if (IsOwnTerminal(st.st_rdev)) {
        Say(c, PortVerdict::OwnTerminal, "the terminal this program runs in");
        return c;
    }
    // May the user open it at all? Asked before the lock, so that a port
    // another user's program holds is not reported as in use to someone who
    // could not use it anyway.
    if (access(path, R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
        Say(c, PortVerdict::PermissionDenied, "permission denied");
        return c;
    }
    if (!Lock(c, st.st_rdev, *held)) return c;

    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SayErrno(c, errno);
        return c;
    }
    struct stat opened;
    if (!isatty(fd) || fstat(fd, &opened) != 0 || opened.st_rdev != st.st_rdev) {
        close(fd);
        Say(c, PortVerdict::NotTerminal, "not a terminal");
        return c;
    }
    // Exclusive like the vendor's open, except on a pseudo-terminal, whose
    // other end holds the tty open, so the flag would outlive a crash of ours.
    c.Exclusive = !IsPtySlave(st.st_rdev) && ioctl(fd, TIOCEXCL) == 0;
    c.Fd = fd;
    return c;
}
