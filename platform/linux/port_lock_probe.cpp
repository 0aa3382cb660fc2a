// Reading a port's lock without taking it: the kernel's list of file locks
// (/proc/locks) names every flock holder by the lock file's device and inode.
#include "platform/linux/port_lock_probe.h"

#include "platform/linux/tty_port.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>

namespace {
// Reads a pid written into the lock file by its holder, if any.
long PidInFile(const char* path) {
    FILE* f = std::fopen(path, "re");
    if (!f) return 0;
    long pid = 0;
    if (std::fscanf(f, "%ld", &pid) != 1 || pid < 0) pid = 0;
    std::fclose(f);
    return pid;
}
}  // namespace

bool PortLockHeld(dev_t device, long* pid) {
    *pid = 0;
    char path[512];
    PortLockPath(device, path, sizeof path);
    struct stat st;
    if (stat(path, &st) != 0) return false;  // no lock file: nobody ever held it here
    FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks) return false;
    // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; waiters' lines carry "->".
    char line[256];
    bool held = false;
    while (!held && std::fgets(line, sizeof line, locks)) {
        char kind[16];
        long holder = 0;
        unsigned maj = 0, min = 0;
        unsigned long inode = 0;
        if (std::strstr(line, "->")) continue;
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &holder, &maj, &min, &inode) != 5)
            continue;
        if (std::strcmp(kind, "FLOCK") != 0) continue;
        if (maj == major(st.st_dev) && min == minor(st.st_dev) && inode == st.st_ino) {
            held = true;
            *pid = holder > 0 ? holder : PidInFile(path);
        }
    }
    std::fclose(locks);
    return held;
}
