// One of station mode's events as the report keeps it (docs/record.md,
// "Events"), from the record reader's facts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "recordread/record_facts.h"

struct StationEvent {
    std::string Host, Station, Label;  // Station empty for an event of station mode itself
    int64_t TimeMs = 0;                // UTC, milliseconds since 1970
    std::string Event, How, Signal, Text;
    std::optional<int> Status, Stations;
    std::optional<int64_t> LimitSeconds;
    std::optional<double> Seconds;
    bool Simulated = false;
    int Source = 0;  // where the line was found, as an attempt's
    long Line = 0;
};

// What the report keeps of an event line.
void TakeEvent(const RecordFacts& f, StationEvent& e);
