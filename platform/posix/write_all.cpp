// A whole buffer to a descriptor.
#include "platform/posix/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

// Repeats write, moving past each part taken, until nothing is left; size 0 succeeds without a
// call.
bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {  // inherited non-blocking: wait for room
            pollfd wait = {fd, POLLOUT, 0};
            // No timeout; the result goes unread, since after room, a hang-up or a signal the next
            // write decides.
            poll(&wait, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}
