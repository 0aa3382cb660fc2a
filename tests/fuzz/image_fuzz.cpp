// Fuzz target: arbitrary bytes as a firmware image into the build-time image
// check and the record walk. Neither may read outside the image (the input is
// an exactly sized heap copy, so AddressSanitizer sees any stray read); every
// record must be what its two header bytes say, and none of a sent type
// (1, 2, 3, 5) is taken with an empty payload; and the check passes exactly
// when the walk ends at an EndRecord inside the image, with the same count.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalogue/catalogue.h"
#include "catalogue/image_check.h"

namespace {
void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// One ReadRecord answer at `offset`, against the format of the two header bytes.
void CheckRecord(const uint8_t* image, uint32_t size, uint32_t offset, bool more,
                 const ProgramRecord& r) {
    if (offset >= size) {
        Require(!more, "a record read beyond the end of the image");
        return;
    }
    const uint8_t first = image[offset];
    Require(r.Type == (first & 0x0F), "record type is not the low four bits");
    const uint32_t room = size - offset;
    const bool framed = r.Type >= FrameRecord && r.Type <= R5FrameRecord;
    const bool sent = framed && r.Type != StopRecord;
    const uint32_t length = room >= 2 ? ((uint32_t(first >> 4) << 8) | image[offset + 1]) : 0;
    if (!more) {
        const bool fits = room >= 2 && (!framed || room - 2 >= length);
        const bool empty = sent && length == 0;
        Require(r.Type == EndRecord || !fits || empty, "the walk stopped at a whole record");
        return;
    }
    Require(r.Type != EndRecord, "the walk went on past an EndRecord");
    Require(room >= 2, "a record without its two header bytes");
    if (framed) {
        Require(!sent || length > 0, "the walk took an empty record of a sent type");
        Require(r.PayloadLength == length, "payload length is not the 12 header bits");
        Require(r.Payload == image + offset + 2, "payload does not follow the header");
        Require(r.Next == offset + 2 + length, "next record not right after the payload");
    } else {
        Require(r.PayloadLength == 0 && r.Payload == nullptr, "an unassigned type with a payload");
        Require(r.Next == offset + 2, "an unassigned type not taking exactly two bytes");
    }
    Require(r.Next <= size, "next record beyond the end of the image");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFF0u) return 0;
    const uint32_t n = uint32_t(size);

    const ImageCheckResult check = CheckImage(data, n);
    Require(check.Ok == (check.Problem == nullptr), "a problem text on a good image, or none on a bad one");
    Require(check.Offset <= n, "the fault offset lies beyond the image");

    if (n >= ImageHeaderSize) {
        Require(ImageFormatMarker(data) == data[0], "format marker is not byte 0");
        Require(ImageHardwareId(data) == (data[6] | data[7] << 8), "hardware ID is not bytes 6-7 LE");
        Require(ImageBootloaderId(data) == (data[8] | data[9] << 8), "bootloader ID is not bytes 8-9 LE");
        Require(ImageSoftwareVersion(data) == (data[10] | data[11] << 8),
                "software version is not bytes 10-11 LE");
    }

    // ReadRecord at every offset, the two just past the end included.
    for (uint32_t offset = 0; offset <= n + 1; ++offset) {
        ProgramRecord r;
        const bool more = ReadRecord(data, n, offset, &r);
        CheckRecord(data, n, offset, more, r);
    }

    // The walk as programming takes it, from the first record.
    uint32_t offset = ImageHeaderSize;
    uint32_t records = 0;
    ProgramRecord r;
    while (ReadRecord(data, n, offset, &r)) {
        Require(r.Next > offset, "the walk does not move on");
        // Touch every payload byte, as the sender would: one outside the image shows up here.
        volatile uint8_t sink = 0;
        for (uint32_t i = 0; i < r.PayloadLength; ++i) sink = uint8_t(sink ^ r.Payload[i]);
        ++records;
        offset = r.Next;
    }
    const bool endInside = offset < n && (data[offset] & 0x0F) == EndRecord;
    Require(check.Ok == endInside, "the check and the walk disagree on the EndRecord");
    Require(WalkEndedAtEndRecord(data, n, offset) == endInside, "the walk's end is misread");
    // Where the walk stopped at a whole header of a sent type, the check names the empty record.
    if (!check.Ok && offset < n && n - offset >= 2) {
        const uint8_t type = data[offset] & 0x0F;
        const bool empty = (data[offset] >> 4) == 0 && data[offset + 1] == 0;
        Require((type == FrameRecord || type == SlowFrameRecord || type == FinalFrameRecord ||
                 type == R5FrameRecord) == RecordIsSent(type), "the sent types are 1, 2, 3 and 5");
        if (RecordIsSent(type) && empty)
            Require(std::strstr(check.Problem, "zero-length payload") != nullptr,
                    "an empty record reported as something else");
    }
    if (check.Ok)
        Require(check.Records == records && check.Offset == offset,
                "the check counts other records than the walk");
    return 0;
}
