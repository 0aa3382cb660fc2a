// The stations of the run: added by name (or found by --all), their ends
// reaped and recorded, and whether they are all done.
#pragma once
#include <cstdint>

#include "cli/station/supervisor_state.h"

void AddStation(Supervisor& sv, const char* name, const char* serial, const char* label, bool byAll);
// Every station process that ended, taken in: what it said, its cut
// attempt, its restart noted.
void Reap(Supervisor& sv, uint32_t now);
// --all: a station for every adapter not yet known.
void Rescan(Supervisor& sv);
// With --once: every station's attempt is done and its process ended.
bool AllFinished(Supervisor& sv);
bool AnyRunning(Supervisor& sv);
