// Reading a port's lock without taking it: the kernel's list of file locks
// (/proc/locks) names every flock holder by the lock file's device and inode.
#include "platform/linux/port_lock_probe.h"

#include "platform/linux/tty_port.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>

bool FlockHeld(dev_t fileSystem, ino_t inode, long* pid) {
    *pid = 0;
    FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks) return false;
    // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; waiters' lines carry "->".
    char line[256];
    bool held = false;
    while (!held && std::fgets(line, sizeof line, locks)) {
        char kind[16];
        long holder = 0;
        unsigned maj = 0, min = 0;
        unsigned long number = 0;
        if (std::strstr(line, "->")) continue;
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &holder, &maj, &min, &number) != 5)
            continue;
        if (std::strcmp(kind, "FLOCK") != 0) continue;
        if (maj == major(fileSystem) && min == minor(fileSystem) && number == inode) {
            held = true;
            *pid = holder > 0 ? holder : 0;
        }
    }
    std::fclose(locks);
    return held;
}

bool PortLockHeld(dev_t device, long* pid) {
    *pid = 0;
    char path[512];
    PortLockPath(device, path, sizeof path);
    struct stat st;
    if (lstat(path, &st) != 0) return false;  // no lock file: nobody ever held it here
    if (!S_ISREG(st.st_mode)) return true;    // a directory, a link, ...: no program can take it
    return FlockHeld(st.st_dev, st.st_ino, pid);
}
