// Writing a whole buffer to a descriptor: short writes and EINTR retried, a
// non-blocking descriptor's EAGAIN waited out; for the program's output and
// the pipes between a station and its supervisor.
#pragma once
#include <cstddef>

// False when the descriptor fails for good (errno tells why).
bool WriteAll(int fd, const void* data, size_t size);
