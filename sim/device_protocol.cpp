// Building and reading device request frames.
#include "sim/device_protocol.h"

#include <cstring>

namespace devproto {

// The inversion on entry undoes the one on return, so a digest carries on from record to record:
// passing the CRC of a as running gives the CRC of a followed by b.
uint32_t Crc32(const uint8_t* bytes, uint32_t count, uint32_t running) {
    uint32_t crc = ~running;
    for (uint32_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t BuildRequest(uint8_t* frame, uint8_t command, uint16_t sequence, const uint8_t* body,
                      uint32_t bodyLength) {
    // A 12-byte body gives 20, stored as 0x14 0x00; the caller's buffer must hold all 20 bytes.
    const uint32_t length = bodyLength + Overhead;
    frame[0] = RequestStart;
    frame[OffCommand] = command;
    frame[OffLength] = uint8_t(length);
    frame[OffLength + 1] = uint8_t(length >> 8);
    frame[OffSequence] = uint8_t(sequence);
    frame[OffSequence + 1] = uint8_t(sequence >> 8);
    // An empty body may be a null pointer, which memcpy must not get even for zero bytes.
    if (bodyLength) std::memcpy(frame + OffBody, body, bodyLength);
    const uint16_t crc = Crc16(frame, length - 2);
    frame[length - 2] = uint8_t(crc);
    frame[length - 1] = uint8_t(crc >> 8);
    return length;
}

void PackFinalBody(const FinalBody& b, uint8_t out[FinalBodySize]) {
    out[0] = uint8_t(b.RecordCount);
    out[1] = uint8_t(b.RecordCount >> 8);
    for (int k = 0; k < 4; ++k) out[2 + k] = uint8_t(b.Digest >> (8 * k));
    out[6] = uint8_t(b.HardwareId);
    out[7] = uint8_t(b.HardwareId >> 8);
    out[8] = uint8_t(b.BootloaderId);
    out[9] = uint8_t(b.BootloaderId >> 8);
    out[10] = uint8_t(b.SoftwareVersion);
    out[11] = uint8_t(b.SoftwareVersion >> 8);
}

bool UnpackFinalBody(const uint8_t* p, uint32_t count, FinalBody* b) {
    // Longer bodies pass with the extra bytes unread; on false, b is left untouched.
    if (count < FinalBodySize) return false;
    b->RecordCount = Le16(p);
    // Widened before shifting: as an int, a top byte of 0x80 or more would run into the sign bit.
    b->Digest = uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[4]) << 16 | uint32_t(p[5]) << 24;
    b->HardwareId = Le16(p + 6);
    b->BootloaderId = Le16(p + 8);
    b->SoftwareVersion = Le16(p + 10);
    return true;
}

}  // namespace devproto
