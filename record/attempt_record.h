// The attempt record's line (docs/record.md, format 3): what one attempt
// that found a device did, and who wrote it where, as one JSON line of the
// record's kind of attempt lines (record/record_line.h). Plain portable code
// over fixed buffers, for the Linux station mode and the Windows program
// alike.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/by_name.h"
#include "outlet/attempt_events.h"
#include "record/record_line.h"

constexpr size_t AdapterSerialSize = 16;  // the driver's serial-number text, NUL included
// Texts from outside the program (a label, an operator, a lot, a work
// order): at most this many printable ASCII characters.
constexpr size_t MaxOutsideText = 64;
// A station's name: a port's path (PATH_MAX with its NUL), or sim-N.
constexpr size_t MaxStationName = 4095;
constexpr size_t UtcTextSize = 48;  // "2026-12-21T04:20:00.123Z", and room for any year
// The station's trace file by its name within the trace folder: a file
// name's longest (NAME_MAX) and its NUL.
constexpr size_t TraceFileNameSize = 256;

// Filled by name or field by field only: five words of one type side by side.
struct DeviceFacts {
    FilledByName ByName = {};
    bool Known;  // false: no identity was read
    uint16_t Number1, Number2, HardwareId, BootloaderId, SoftwareVersion;
    char IdText[IdentityTextSize];
};

struct ImageFacts {
    bool Chosen;  // false: no image was chosen (none fits, up to date, not reached)
    char Name[16];
    uint8_t Major, Minor;
    uint8_t Sha256[32];
};

// What a station's process tells its supervisor about one attempt (plain
// data, sent over a pipe as it is), and what the Windows program records.
struct AttemptFacts {
    char RecordId[RecordIdSize];  // drawn as detection found the device; empty: none could be
    char TraceFile[TraceFileNameSize];  // the station's trace file in its folder; empty: none
    char AdapterSerial[AdapterSerialSize];
    int64_t StartedMs, EndedMs;  // UTC, milliseconds since 1970
    uint32_t DurationMs;         // on the monotonic clock
    DeviceFacts Device;          // the directly connected unit, at its first identity read
    ImageFacts Image;
    bool Bridged;                // the unit took the bridge request
    DeviceFacts BridgedDevice;   // the device behind it
    ImageFacts BridgedImage;
    int BridgedOutcome;
    int Outcome;                 // the attempt's result, or InterruptedOutcome
    Cause Why;                   // for a failure: why its deciding try failed
    int Percent;                 // the programming percentage reached
    int RecordsSent;             // records acknowledged, the final ones included
    int Retries;                 // records that needed more than one try
    // The unit's serial as a scanner gave it (station mode's --scanner):
    // only a station with a scanner writes `unit_serial`, empty for none.
    bool HasScanner = false;
    char UnitSerial[MaxOutsideText + 1] = {};
};

// The kind of the attempts' lines; its facts are an AttemptFacts.
extern const RecordLineKind AttemptLine;

// The attempt's JSON line, '\n' included, NUL-terminated; returns its
// length, or 0 when it does not fit `size`.
size_t FormatRecordLine(const RecordContext& context, const AttemptFacts& facts, char* out, size_t size);

// "2026-12-21T04:20:00.123Z" for `ms` since 1970 (UTC).
void FormatUtc(int64_t ms, char out[UtcTextSize]);

// True when `text` is at most MaxOutsideText printable ASCII characters
// (the rule for every text from outside that a record carries).
bool IsOutsideTextValid(const char* text);
