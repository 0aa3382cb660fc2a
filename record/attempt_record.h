// The attempt record's line (docs/record.md, format 2): what one attempt
// that found a device did, and who wrote it where, as one JSON line. Plain
// portable code over fixed buffers, for the Linux station mode and the
// Windows program alike; the files the lines go to are each front end's.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/by_name.h"
#include "outlet/attempt_events.h"

constexpr int RecordFormat = 2;
constexpr size_t AdapterSerialSize = 16;  // the driver's serial-number text, NUL included
// Texts from outside the program (a label, an operator, a lot, a work
// order): at most this many printable ASCII characters.
constexpr size_t MaxOutsideText = 64;
// A station's name: a port's path (PATH_MAX with its NUL), or sim-N.
constexpr size_t MaxStationName = 4095;
// A machine's name as the record takes it (longer ones are cut).
constexpr size_t MaxHostName = 255;
constexpr size_t RecordIdSize = 33;     // 32 hex digits and a NUL
constexpr size_t UtcTextSize = 48;      // "2026-12-21T04:20:00.123Z", and room for any year
// One line, its line end included: what the longest station name, escaped
// byte by byte, and every other field at its longest take, with room to spare.
constexpr size_t RecordLineSize = 32768;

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
};

// What the line says of its own: its identity, who wrote it, where, and the
// texts given on the command line (null for none).
struct RecordContext {
    const char* RecordId;        // 32 hex digits
    const char* Host;
    const char* Station;
    const char* Label;
    const char* ProgramName;
    const char* ProgramVersion;
    const char* ProgramBuild;
    const char* Catalogue;       // 64 hex digits
    const char* Operator;
    const char* Lot;
    const char* WorkOrder;
};

// The JSON line, '\n' included, NUL-terminated; returns its length, or 0
// when it does not fit `size`.
size_t FormatRecordLine(const RecordContext& context, const AttemptFacts& facts, char* out, size_t size);

// "2026-12-21T04:20:00.123Z" for `ms` since 1970 (UTC).
void FormatUtc(int64_t ms, char out[UtcTextSize]);
// 16 random bytes as the record id's 32 hex digits.
void FormatRecordId(const uint8_t random[16], char out[RecordIdSize]);

// True when `text` is at most MaxOutsideText printable ASCII characters
// (the rule for every text from outside that a record carries).
bool IsOutsideTextValid(const char* text);
