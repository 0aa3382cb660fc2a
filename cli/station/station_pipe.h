// What a station's process and its supervisor say to each other. The
// station writes frames (a small header, then the payload) to its report
// pipe: its pane, its state for the overview, its attempts; and at least
// twice a second something, if only Alive. Each frame carries its send time
// on the monotonic clock, which both processes share, so that the supervisor
// judges a station's silence by when it spoke, not by when the supervisor
// got round to reading. The supervisor answers each
// Attempt frame with one byte on the acknowledgement pipe once the record
// holds it, so a station never starts its next attempt before that; and a
// ScanWanted frame once the unit is scanned.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>

// The station's end of both pipes, as the supervisor hands them over.
constexpr int StationReportFd = 3;
constexpr int StationAckFd = 4;

// The supervisor asks a station to finish the unit it is programming and
// then end (or to end at once when it has none) with this signal; SIGTERM
// stops it at once.
constexpr int DrainSignal = SIGUSR2;

enum class StationFrame : uint8_t {
    Alive,     // nothing new
    Pane,      // Flag 1: a replaced line, 0: appended; payload the text
    Clear,     // the pane was cleared
    Block,     // payload caption, NUL, text: a message box's contents
    Adapter,   // payload the adapter's serial number
    State,     // payload StationState
    Identity,  // payload the device's ID line
    Attempt,   // payload AttemptFacts (cli/station/record.h)
    Finished,  // with --once: the station is done; payload its exit status (int32)
    SoFar,     // payload AttemptFacts: the attempt under way as far as it came, for
               // the record should the station die before it ends
    Message,   // payload a line for the supervisor's stderr (a refused port)
    Failed,    // the station cannot run: payload what it could not get; it ends next
    ScanWanted,  // --require-scan: the station waits for the supervisor's ScanGranted
};

// What the supervisor writes on the acknowledgement pipe: the record holds
// the attempt, or (to a station that sent ScanWanted) its unit is scanned.
constexpr char RecordAcknowledged = 'A';
constexpr char ScanGranted = 'S';

enum class StationPhase : uint8_t {
    Starting,
    OpeningAdapter,
    WaitingForAdapter,
    Searching,
    Identity,
    Programming,
    Done,
    Error,
    Stopped,  // the supervisor's own: the station ended in a stop before its attempt did
    ScanWanted,  // --require-scan: waiting for the unit's scan before it looks for a device
};

struct StationState {
    StationPhase Phase;
    int32_t Value;  // Programming: the percentage; Error: the attempt's result
};

struct FrameHeader {
    StationFrame Kind;
    uint8_t Flag;
    uint16_t Spare;
    uint32_t Length;
    uint32_t SentMs;  // when the station sent it: CLOCK_MONOTONIC in ms, wrapping
};
constexpr uint32_t MaxFramePayload = 16384;

// Writes the frame whole (retrying short writes), stamped `sentMs`; false
// when the pipe is gone.
bool SendFrame(int fd, StationFrame kind, uint8_t flag, const void* payload, uint32_t length, uint32_t sentMs);

// The supervisor's side: the bytes read from one station so far, cut into frames.
struct FrameReader {
    uint8_t Bytes[2 * (sizeof(FrameHeader) + MaxFramePayload)];
    size_t Used = 0;
};
// Takes `n` bytes read from the pipe; false when they overflow the reader
// (a station that breaks the framing).
bool FeedFrames(FrameReader* reader, const uint8_t* data, size_t n);
// The next whole frame, if any: its header and payload (valid until the next
// call); false when no whole frame is waiting. A frame too long for the
// reader makes `broken` true.
bool NextFrame(FrameReader* reader, FrameHeader* header, const uint8_t** payload, bool* broken);
