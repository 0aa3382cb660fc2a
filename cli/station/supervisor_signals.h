// The signals station mode takes: a stop (Ctrl-C and SIGTERM after the units
// in progress, then at once; see StopAskedBy), a resize, a stop of the
// terminal (the stations pause with it), a station's end.
#pragma once
#include <cstdint>

#include "cli/station/supervisor_state.h"

void HandleSignal(Supervisor& sv, int sig, uint32_t now);
