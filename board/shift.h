// The shift the board follows: one of the shifts of report.conf, as
// zepran-report takes them, found anew from the time, so that the board
// moves on at a shift's end by itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "report/report_conf.h"

struct ShiftSpan {
    std::string Name;    // the shift's name; empty for the day (no shifts named)
    int64_t FromMs = 0;  // its start, UTC milliseconds
    int64_t ToMs = 0;    // its end
    int64_t NextMs = 0;  // when the shift to follow may change next: a shift's start or end after now
};

// The shift to follow at `nowMs`: of those running, the one that began
// last; between shifts, the one that began last (finished, its figures
// whole until the next begins). Without shifts, the day from midnight.
ShiftSpan CurrentShift(const std::vector<ShiftTimes>& shifts, int64_t nowMs);
