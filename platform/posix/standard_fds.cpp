// Closed standard descriptors filled with /dev/null.
#include "platform/posix/standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {
bool Closed(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }
}  // namespace

StandardFds FillClosedStandardFds() {
    StandardFds r = {Closed(0), Closed(1), Closed(2), true};
    for (int fd = 0; fd <= 2; ++fd) {
        if (!Closed(fd)) continue;
        // The lowest free number is taken: the closed one, as the lower ones are open.
        const int null = open("/dev/null", O_RDWR);
        if (null < 0) {
            r.Filled = false;
            return r;
        }
        if (null != fd) {
            const bool moved = dup2(null, fd) == fd;
            close(null);
            if (!moved) {
                r.Filled = false;
                return r;
            }
        }
    }
    return r;
}
