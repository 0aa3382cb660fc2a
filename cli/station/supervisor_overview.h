// The supervisor's output beside its stations' rows: a notice above the
// overview, the overview drawn again, a text for the log.
#pragma once
#include <string>

#include "cli/station/supervisor_state.h"

// Shows the notice whole: above the overview, or a line of the log; and on
// stderr after its UTC time when stderr is not the terminal of the
// overview or the log. True when it went to stderr.
bool Notice(Supervisor& sv, const std::string& text);
void Redraw(Supervisor& sv, bool all);
// After a resize: drawn anew from the top of a cleared screen.
void RedrawResized(Supervisor& sv);
// Writes `text` to stdout, unless it is empty.
void Print(const std::string& text);
