// The attempt record of station mode: what one update attempt that found a
// device did, as one JSON line (docs/record.md), and the file those lines are
// appended to, crash-safe: one write per line on O_APPEND, fsync after each.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/by_name.h"

constexpr size_t StationNameSize = 4096;    // a port path, or sim-N
constexpr size_t AdapterSerialSize = 16;    // the driver's serial-number text
constexpr size_t RecordLineSize = 16384;    // one JSON line, its line end included

struct DeviceFacts {
    bool Known;  // false: no identity was read
    uint16_t Number1, Number2, HardwareId, BootloaderId, SoftwareVersion;
};

struct ImageFacts {
    bool Chosen;  // false: no image was chosen (none fits, up to date, not reached)
    char Name[16];
    uint8_t Major, Minor;
};

// What a station's process tells the supervisor about one attempt; plain
// data, sent as it is over the station's pipe.
struct AttemptFacts {
    char AdapterSerial[AdapterSerialSize];
    int64_t StartedMs, EndedMs;  // UTC, milliseconds since 1970
    uint32_t DurationMs;         // on the monotonic clock
    DeviceFacts Device;          // the directly connected unit, at its first identity read
    ImageFacts Image;
    bool Bridged;                // the unit took the bridge request
    DeviceFacts BridgedDevice;   // the device behind it
    ImageFacts BridgedImage;
    int BridgedOutcome;
    int Outcome;
    int Retries;                 // records that needed more than one try
};

// The attempt result's text for the record and the overview: its words in
// the exit-status table.
const char* OutcomeText(int outcome);

// The JSON line for an attempt of `station`, '\n' included, NUL-terminated;
// returns its length, or 0 when it does not fit `size`.
size_t FormatRecordLine(const char* station, const AttemptFacts& facts, char* out, size_t size);
// "2026-12-21T04:20:00.123Z"; `out` holds UtcTextSize bytes.
constexpr size_t UtcTextSize = 64;
void FormatUtc(int64_t ms, char* out);

// ---- The file -------------------------------------------------------------------
struct RecordFile {
    int Fd = -1;
    const char* Path = nullptr;
};

// The system calls the file goes through; tests put failing ones in place.
struct RecordIo {
    FilledByName ByName = {};  // filled by name only (base/by_name.h)
    ssize_t (*Write)(int fd, const void* data, size_t size);
    int (*Fsync)(int fd);
};
void SetRecordIo(const RecordIo* io);  // null: the real ones

// Opens `path` for appending, creating it (and fsyncing its folder) when it
// is missing; refuses anything but a regular file. A file that ends within a
// line (cut off by a crash) is cut back to its last whole line. False with a
// one-line message in `error`.
bool OpenRecordFile(const char* path, RecordFile* file, char* error, size_t size);
// Appends the line with one write and fsyncs the file. A short write is cut
// back to the last whole line. False with a one-line message in `error`.
bool AppendRecordLine(RecordFile* file, const char* line, size_t length, char* error, size_t size);
void CloseRecordFile(RecordFile* file);
