// The signals station mode takes: a stop (asked twice: at once), a resize,
// a stop of the terminal (the stations pause with it), a station's end.
#pragma once
#include <cstdint>

#include "cli/station/supervisor_state.h"

void HandleSignal(Supervisor& sv, int sig, uint32_t now);
