// Station mode's events as the report keeps them (docs/record.md, "Events"),
// and what it shows of them: each station's events in the span, in a few
// words each, and its time without an adapter there.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "report/filters.h"
#include "report/station_event.h"

// One station's events in the span (or station mode's own on a host), in
// the order of their time, and how long it was without an adapter in the
// span: from each adapter_missing to its adapter_back (or station mode's
// stop, or the span's end), cut at the span's ends.
struct StationEvents {
    std::string Host, Station, Label;  // Station empty: station mode itself
    std::vector<StationEvent> Events;
    int64_t NoAdapterMs = 0;
};

// The events of `set` that pass the span, the host and station filters and
// the simulated rule (as attempts do; the other filters are of attempts),
// by host, then station mode's own first, then station. The time without
// an adapter is cut at the span's ends: its start, and its end or `nowMs`
// if sooner; without a bound, the last time the input knows.
std::vector<StationEvents> EventsByStation(const RecordSet& set, const Filters& only, int64_t nowMs);

// The event in a few words: "adapter back after 20 min", "ended (signal 9),
// started again", "stopped: drained, exit status 0".
std::string EventWords(const StationEvent& e);
// The terminal's part: each station's events and time without an adapter,
// in lines of at most `columns`; "" when there are none.
std::string EventsText(const std::vector<StationEvents>& stations, size_t columns);
// An event's time as the outputs show it: local, to the second.
std::string EventTimeText(int64_t ms);
// The station's name as the outputs show it: "bench-1 (/dev/ttyUSB0) on
// line3-pc1", "station mode on line3-pc1".
std::string EventStationName(const StationEvents& s);
