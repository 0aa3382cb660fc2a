// One update of the page, as the stream sends it: the shift, the figures,
// and how fresh they are, in one JSON object (the page's script reads it
// and builds its text from it; no markup travels).
#pragma once
#include <cstdint>
#include <string>

#include "board/figures_adapter.h"
#include "board/shift.h"

struct BoardStatus {
    ShiftSpan Shift;
    int64_t NowMs = 0;
    bool HasRead = false;
    int64_t ReadMs = 0;       // when the figures were read
    bool Stale = false;       // the last read failed: the figures are those of ReadMs
    int64_t StaleSinceMs = 0; // since when the database could not be read
    std::string Problem;      // why, on one line
};

// The update as one line of JSON (texts that are not UTF-8 made so).
std::string UpdateJson(const BoardFigures& figures, const BoardStatus& status);
