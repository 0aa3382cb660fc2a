// Frames over a station's report pipe.
#include "cli/station/station_pipe.h"

#include <cstring>

#include "platform/posix/write_all.h"

bool SendFrame(int fd, StationFrame kind, uint8_t flag, const void* payload, uint32_t length, uint32_t sentMs) {
    if (length > MaxFramePayload) length = MaxFramePayload;
    uint8_t frame[sizeof(FrameHeader) + MaxFramePayload];
    const FrameHeader header = {kind, flag, 0, length, sentMs};
    std::memcpy(frame, &header, sizeof header);
    if (length) std::memcpy(frame + sizeof header, payload, length);
    // One write for the whole frame: a pipe keeps it together up to PIPE_BUF.
    return WriteAll(fd, frame, sizeof header + length);
}

bool FeedFrames(FrameReader* reader, const uint8_t* data, size_t n) {
    if (n > sizeof reader->Bytes - reader->Used) return false;
    std::memcpy(reader->Bytes + reader->Used, data, n);
    reader->Used += n;
    return true;
}

bool NextFrame(FrameReader* reader, FrameHeader* header, const uint8_t** payload, bool* broken) {
    static_assert(sizeof(FrameHeader) == 12);
    *broken = false;
    if (reader->Used < sizeof(FrameHeader)) return false;
    std::memcpy(header, reader->Bytes, sizeof *header);
    if (header->Length > MaxFramePayload) {
        *broken = true;
        return false;
    }
    const size_t whole = sizeof(FrameHeader) + header->Length;
    if (reader->Used < whole) return false;
    // Handed out from a copy, so that the reader can move its bytes on.
    static uint8_t current[MaxFramePayload + 1];
    std::memcpy(current, reader->Bytes + sizeof(FrameHeader), header->Length);
    current[header->Length] = 0;
    std::memmove(reader->Bytes, reader->Bytes + whole, reader->Used - whole);
    reader->Used -= whole;
    *payload = current;
    return true;
}
