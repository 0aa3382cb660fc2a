// The kernel's random source, for the ids of the record's lines and of the
// attempts they record.
#pragma once
#include <cstdint>

// 16 bytes from getrandom; false when the kernel gives none. The context is
// not used (the shape of a record id's source).
bool KernelRandomBytes(void* context, uint8_t out[16]);
