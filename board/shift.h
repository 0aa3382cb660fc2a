// The shift the board follows: the span of the clock it shows, found anew
// from the time, so that the board moves on at a shift's end by itself.
#pragma once
#include <cstdint>
#include <string>

struct ShiftSpan {
    std::string Name;
    int64_t FromMs = 0;  // the shift's start, UTC milliseconds
    int64_t ToMs = 0;    // its end: the next shift's start
};

// The shift that holds `nowMs`. Three shifts of eight hours by the local
// clock, "early" from 06:00, "late" from 14:00, "night" from 22:00: the
// report takes no shifts by name yet, and this is the one place that reads
// them once it does.
ShiftSpan CurrentShift(int64_t nowMs);
