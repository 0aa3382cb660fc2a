// The build-time check of a catalogue image: header, records inside the
// image, none of the sent ones empty, and the EndRecord that closes the walk.
#include "catalogue/image_check.h"

#include "catalogue/catalogue.h"

namespace {
// A record whose payload is sent must carry a request frame.
const char* ZeroLengthProblem(uint8_t type) {
    switch (type) {
        case FrameRecord: return "FrameRecord (type 1) with a zero-length payload";
        case SlowFrameRecord: return "SlowFrameRecord (type 2) with a zero-length payload";
        case FinalFrameRecord: return "FinalFrameRecord (type 3) with a zero-length payload";
        default: return "R5FrameRecord (type 5) with a zero-length payload";
    }
}
}  // namespace

ImageCheckResult CheckImage(const uint8_t* image, uint32_t size) {
    ImageCheckResult result{false, 0, nullptr, 0};
    if (size < ImageHeaderSize) {
        result.Offset = size;
        result.Problem = "image shorter than its 16-byte header";
        return result;
    }
    uint32_t offset = ImageHeaderSize;
    ProgramRecord record;
    while (ReadRecord(image, size, offset, &record)) {
        ++result.Records;
        offset = record.Next;
    }
    // The walk stopped: at an EndRecord inside the image, at a record it
    // could not read whole, or at an empty record of a sent type.
    result.Offset = offset;
    if (offset >= size) {
        result.Problem = "no EndRecord: the image ends before its record stream does";
        return result;
    }
    if (WalkEndedAtEndRecord(image, size, offset)) {
        result.Ok = true;
        result.Problem = nullptr;
        return result;
    }
    const uint8_t type = image[offset] & 0x0F;
    const bool empty = size - offset >= 2 && (image[offset] >> 4) == 0 && image[offset + 1] == 0;
    if (RecordIsSent(type) && empty) {
        result.Problem = ZeroLengthProblem(type);
        return result;
    }
    result.Problem = "record runs past the end of the image";
    return result;
}
