// The kernel's random source.
#include "platform/posix/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

bool KernelRandomBytes(void*, uint8_t out[16]) {
    size_t got = 0;
    while (got < 16) {
        const ssize_t n = getrandom(out + got, 16 - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}
