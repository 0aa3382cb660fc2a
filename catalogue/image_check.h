// The check every image passes before it is built into the program: each
// record inside the image, no record of a sent type (1, 2, 3, 5) with an
// empty payload, and an EndRecord at the end of its walk.
#pragma once
#include <cstdint>

struct ImageCheckResult {
    bool Ok;
    uint32_t Offset;      // where the fault is, from the start of the image
    const char* Problem;  // what is wrong, for the build's message
    uint32_t Records;     // records before the EndRecord
};

ImageCheckResult CheckImage(const uint8_t* image, uint32_t size);
