// An image's header fields and the record walk over its stream. Free of the
// catalogue's data, so the build-time tool shares it with the program.
#include "catalogue/catalogue.h"

namespace {
uint16_t HeaderWord(const uint8_t* image, uint32_t offset) {
    return uint16_t(image[offset] | (image[offset + 1] << 8));
}
}  // namespace

uint8_t ImageFormatMarker(const uint8_t* image) { return image[0]; }
uint16_t ImageHardwareId(const uint8_t* image) { return HeaderWord(image, 6); }
uint16_t ImageBootloaderId(const uint8_t* image) { return HeaderWord(image, 8); }
uint16_t ImageSoftwareVersion(const uint8_t* image) { return HeaderWord(image, 10); }

bool RecordIsSent(uint8_t type) { return type >= FrameRecord && type <= R5FrameRecord && type != StopRecord; }

bool WalkEndedAtEndRecord(const uint8_t* image, uint32_t imageSize, uint32_t offset) {
    return offset < imageSize && (image[offset] & 0x0F) == EndRecord;
}

bool ReadRecord(const uint8_t* image, uint32_t imageSize, uint32_t offset, ProgramRecord* record) {
    *record = ProgramRecord{EndRecord, 0, nullptr, offset};
    // A walk that has run out of image reads nothing more: it ends as at an
    // EndRecord.
    if (offset >= imageSize) return false;
    const uint8_t first = image[offset];
    record->Type = uint8_t(first & 0x0F);
    if (record->Type == EndRecord) return false;
    // Every other record has two header bytes.
    if (imageSize - offset < 2) return false;
    if (record->Type > R5FrameRecord) {
        // Unassigned types take their header only, whatever the length bits say.
        record->Next = offset + 2;
        return true;
    }
    const uint32_t length = (uint32_t(first >> 4) << 8) | image[offset + 1];
    if (imageSize - offset - 2 < length) return false;
    // A record that is sent, or kept to be sent, is a request frame; an empty
    // one is a broken image, not a record to send.
    if (length == 0 && RecordIsSent(record->Type)) return false;
    record->PayloadLength = length;
    record->Payload = image + offset + 2;
    record->Next = offset + 2 + length;
    return true;
}
