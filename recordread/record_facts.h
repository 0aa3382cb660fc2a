// The typed facts of one record line (docs/record.md, formats 1 to 3), as
// the record's reader (recordread/line_reader.h) gives them: numbers, and
// texts as views into the reader's own buffers, valid until it reads its
// next line. A caller that keeps a text makes its own copy.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

// A text of the line; none where the field is absent or null (or, for a
// field the rule of what a record is leaves unchecked, not a text).
using TextFact = std::optional<std::string_view>;

// A device object (`device`, `bridged.device`) and the `id_text` beside it.
struct DeviceFact {
    bool Known = false;                 // false: null or absent, no identity was read
    uint16_t Number1 = 0, Number2 = 0;  // a device object always has them
    std::optional<uint16_t> HardwareId, BootloaderId, SoftwareVersion;
    TextFact IdText;                    // none in format 1
};

// The image chosen for a device (`image`, `bridged.image`).
struct ImageFact {
    TextFact Name, Version, Sha256;
};

// The kinds of line (`kind`; a line without one is an attempt).
enum class LineKind : uint8_t {
    Attempt,
    Event,    // one of station mode's events
    Unknown,  // a kind this reader does not know: passed over, counted apart
};

// A station mode event's own facts (`kind` "event").
struct EventFact {
    std::string_view Event;  // its name: "started", "station_ended", ...
    int64_t TimeMs = 0;      // `time`, UTC, milliseconds since 1970
    TextFact Text, How, Signal, Options;
    std::optional<int> Status, Stations;
    std::optional<int64_t> LimitSeconds;
    std::optional<double> Seconds;  // how long it lasted (an adapter missing)
};

// Every field a reader of the record takes, by the record's names.
struct RecordFacts {
    int Format = 1;  // 1 for a line without one
    LineKind Kind = LineKind::Attempt;
    TextFact KindName;  // `kind` as given; none before format 3
    bool Simulated = false;  // `"simulated": true`: a line of --simulate
    EventFact Event;         // for an event
    TextFact RecordId;
    TextFact Host;
    std::string_view Station;  // empty for an event of no one station
    TextFact Label;
    TextFact AdapterSerial;
    TextFact ProgramName, ProgramVersion, ProgramBuild;
    TextFact Catalogue;
    int64_t StartedMs = 0, EndedMs = 0;  // UTC, milliseconds since 1970
    DeviceFact Device;                   // the directly connected unit
    ImageFact Image;
    bool Bridged = false;                // `bridged` is an object
    DeviceFact BridgedDevice;            // the device behind the bridge
    ImageFact BridgedImage;
    std::optional<int> BridgedOutcome;
    int Outcome = 0;
    TextFact OutcomeText;
    TextFact Cause;
    std::optional<int> Percent, RecordsSent, Retries;
    double Seconds = 0;
    TextFact Operator, Lot, WorkOrder;
    TextFact UnitSerial;  // a scanned unit's; none without a scan
};
