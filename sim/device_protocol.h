// The device's side of the line: the request frame layout, commands, reply
// codes and the probe, as docs/device-protocol.md describes them. Shared by
// the simulated device and the tool that makes the sample catalogue; the
// program itself never looks inside a request.
#pragma once
#include <cstdint>

namespace devproto {

constexpr uint8_t RequestStart = 0xA5;  // neither 0xAC nor 0xAD

// Request frame: start, command, total length (LE16, CRC included),
// sequence number (LE16), body, CRC-16 of everything before it (low byte
// first), so that the CRC over the whole frame is 0.
constexpr uint32_t OffCommand = 1;
constexpr uint32_t OffLength = 2;
constexpr uint32_t OffSequence = 4;
constexpr uint32_t OffBody = 6;
constexpr uint32_t Overhead = 8;  // header 6 + CRC 2
constexpr uint32_t MaxFrame = 4095;

enum Command : uint8_t {
    CmdIdentity = 'I',  // identity request: R1 with the five words
    CmdBridge = 'B',    // bridge request: R3 from a bridge unit, silence otherwise
    CmdWrite = 'W',     // a record of flash data: R8
    CmdErase = 'E',     // the slow record (erases the old image first): R8
    CmdVerify = 'V',    // a record acknowledged with R5
    CmdFinal = 'F',     // the final record: R6 once the image is committed
};

// Reply codes: the first two payload bytes.
constexpr uint8_t CodeIdentity = '1';
constexpr uint8_t CodeBridge = '3';
constexpr uint8_t CodeVerified = '5';
constexpr uint8_t CodeCommitted = '6';
constexpr uint8_t CodeRefusedFinal = '7';  // final record did not match what was staged
constexpr uint8_t CodeWritten = '8';
constexpr uint8_t CodeRefused = '9';  // record out of order or not for this device

// Reasons carried in byte 2 of an R7 or R9 reply.
constexpr uint8_t ReasonOutOfOrder = 1;
constexpr uint8_t ReasonWrongDevice = 2;
constexpr uint8_t ReasonDigest = 3;
constexpr uint8_t ReasonCount = 4;
constexpr uint8_t ReasonFlash = 5;  // the record did not take in the device's flash

// The body of the final record: what the device checks before it commits.
struct FinalBody {
    uint16_t RecordCount;      // records of the run before the final one
    uint32_t Digest;           // CRC-32 over the bodies of those records, in order
    uint16_t HardwareId;       // the device the image is for
    uint16_t BootloaderId;
    uint16_t SoftwareVersion;  // what the device reports once committed
};
constexpr uint32_t FinalBodySize = 12;  // packed little-endian, in the order above

// The identity reply's payload: R1, then five words each behind a tag byte.
constexpr uint32_t IdentityPayloadSize = 17;

constexpr uint8_t ProbeReply[4] = {0xAC, 0x3A, 0x00, 0x0D};

// Reply frame: start, the request's command, payload length, the payload
// scrambled, CRC-16 over all of it (low byte first). The device's own copy
// of what link/ reads, so that a wrong value in link/ is not mirrored by the
// simulator that tests it: do not merge the two.
constexpr uint8_t ReplyStart = 0xAD;

// The frame CRC-16 of requests and replies (reflected polynomial 0x8408,
// initial value 0x7777, no final XOR), so that the CRC over a whole frame
// with its CRC appended is 0. Written bit by bit on purpose, apart from the
// program's own FrameCrc16: a wrong CRC in link/ must not be mirrored by the
// simulator that tests it. Do not replace it with the program's.
uint16_t Crc16(const uint8_t* bytes, uint32_t count);

// CRC-32 (IEEE, reflected 0xEDB88320, initial and final 0xFFFFFFFF), for the
// image digest. Continue a running value by passing it back in.
uint32_t Crc32(const uint8_t* bytes, uint32_t count, uint32_t running = 0);

// Fills frame[0 .. 8 + bodyLength) with a request; returns its length.
uint32_t BuildRequest(uint8_t* frame, uint8_t command, uint16_t sequence, const uint8_t* body,
                      uint32_t bodyLength);
void PackFinalBody(const FinalBody& body, uint8_t out[FinalBodySize]);
bool UnpackFinalBody(const uint8_t* bytes, uint32_t count, FinalBody* body);

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace devproto
