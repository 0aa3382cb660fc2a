// The build-time check of a catalogue image: header, records inside the
// image, and the EndRecord that closes the walk.
#include "catalogue/image_check.h"

#include "catalogue/catalogue.h"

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
    // The walk stopped: at an EndRecord inside the image, or at a record it
    // could not read whole.
    result.Offset = offset;
    if (offset >= size) {
        result.Problem = "no EndRecord: the image ends before its record stream does";
        return result;
    }
    if ((image[offset] & 0x0F) != EndRecord) {
        result.Problem = "record runs past the end of the image";
        return result;
    }
    result.Ok = true;
    result.Problem = nullptr;
    return result;
}
