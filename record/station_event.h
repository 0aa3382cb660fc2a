// The record's line of a station mode event (docs/record.md, format 3):
// what happened to station mode or one of its stations, and when, as one
// JSON line of the record's kind of event lines (record/record_line.h).
// Fixed buffers; the program's own texts are cut rather than keep the line
// from fitting.
#pragma once
#include <cstdint>

#include "record/record_line.h"

// What an event says besides its writer: its name from the table in
// docs/record.md, its time, the notice's words, and the facts of its own;
// a fact left as it is below is not written.
struct EventFacts {
    const char* Event = nullptr;  // "started", "station_ended", ...
    int64_t TimeMs = 0;           // UTC, milliseconds since 1970
    const char* Text = nullptr;   // the notice, whole where it fits
    const char* How = nullptr;    // started/stopped/ended how: "drained", "signal 9", ...
    const char* Signal = nullptr; // the signal that asked for it: "SIGINT", ...
    int Status = -1;              // an exit status
    int64_t ForMs = -1;           // how long a state lasted (an adapter missing)
    int64_t LimitMs = -1;         // a drain's time limit
    int Stations = -1;            // how many stations station mode started with
    const char* Options = nullptr;  // the command line as given
};

// The kind of the events' lines; its facts are an EventFacts.
extern const RecordLineKind EventLine;
