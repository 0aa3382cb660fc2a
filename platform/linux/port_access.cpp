// Telling a port that is not there from one that can never serve: stat, the
// tty subsystem of a character device (pseudo-terminal slaves have no entry
// under /sys/dev/char), the user's access, and the port's lock.
#include "platform/linux/port_access.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/port_lock_probe.h"

// CheckPortPath puts its questions in a fixed order, and the first that fails decides the verdict:
// length, existence, kind of device, access, lock. One stat supplies the device number for both
// the tty test and the lock lookup, so two paths to one device share one lock answer. Nothing is
// opened or locked, so Ready describes only the moment of the check.
const char DeviceAccessHint[] =
    "install the package's udev rule, or add yourself to the dialout group and log in again";

namespace {
constexpr unsigned PtySlaveMajorFirst = 136, PtySlaveMajorLast = 143;

// True when the kernel files the character device under the tty subsystem.
bool IsTtyDevice(dev_t device) {
    const unsigned maj = major(device);
    if (maj >= PtySlaveMajorFirst && maj <= PtySlaveMajorLast) return true;
    char link[128], real[PATH_MAX];
    // For device 188:0 the link /sys/dev/char/188:0/subsystem resolves to a path ending in "tty";
    // a device with no such entry fails realpath and counts as no tty.
    std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", maj, minor(device));
    if (!realpath(link, real)) return false;
    const char* slash = std::strrchr(real, '/');
    return std::strcmp(slash ? slash + 1 : real, "tty") == 0;
}

PortVerdict Verdict(PortState state, const char* path, const char* reason) {
    // Zeroing leaves HolderPid 0 and Reason empty, which is what Ready returns.
    PortVerdict v{};
    v.State = state;
    if (state != PortState::Ready) std::snprintf(v.Reason, sizeof v.Reason, "%s: %s", path, reason);
    return v;
}
}  // namespace

PortVerdict CheckPortPath(const char* path) {
    // PATH_MAX counts the terminating null: with 4096, a path of 4095 characters passes.
    if (std::strlen(path) >= PATH_MAX) return Verdict(PortState::TooLong, "(port)", "path too long");
    struct stat st;
    if (stat(path, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Verdict(PortState::Missing, path, "not there");
        if (errno == EACCES) return Verdict(PortState::PermissionDenied, path, "permission denied");
        if (errno == ENAMETOOLONG) return Verdict(PortState::TooLong, path, "path too long");
        return Verdict(PortState::NotTerminal, path, std::strerror(errno));
    }
    // st_rdev means something only for a device file, so the mode is tested first.
    if (!S_ISCHR(st.st_mode) || !IsTtyDevice(st.st_rdev))
        return Verdict(PortState::NotTerminal, path, "not a terminal");
    if (access(path, R_OK | W_OK) != 0) {
        if (errno == EACCES) return Verdict(PortState::PermissionDenied, path, "permission denied");
        return Verdict(PortState::NotTerminal, path, std::strerror(errno));
    }
    long pid = 0;
    // The lock can count as held with pid still 0, hence the second wording.
    if (PortLockHeld(st.st_rdev, &pid)) {
        char reason[64];
        if (pid > 0) std::snprintf(reason, sizeof reason, "in use by another program (pid %ld)", pid);
        else std::snprintf(reason, sizeof reason, "in use by another program");
        PortVerdict v = Verdict(PortState::InUse, path, reason);
        v.HolderPid = pid;
        return v;
    }
    return Verdict(PortState::Ready, path, "");
}
