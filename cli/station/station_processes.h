// Starting a station's process (fork, then exec of the running program
// itself in its station role), stopping them all, and ending station mode
// when it cannot go on.
#pragma once
#include <cstdint>
#include <string>

#include "cli/station/supervisor_state.h"

// Starts the station's process; what could not be had when it fails.
std::string StartStation(Supervisor& sv, const Options& run, int index, uint32_t now);
// Sends `sig` to every running station.
void StopAll(Supervisor& sv, int sig);
// Station mode ends with `code` once the stations have stopped (asked once).
void BeginStop(Supervisor& sv, int code);
// No station starts a new attempt: each finishes the unit it programs, then
// ends; one without a unit ends at once (asked once). Station mode ends once
// they all have, unless a stop at once comes first.
void BeginDrain(Supervisor& sv, int code);
// Station mode cannot go on: said above the rows and on stderr, and the
// stations are stopped.
void EndStationMode(Supervisor& sv, const std::string& message, int code);
// A station that could not get what it needs to run is started again, but
// not a second time for the same reason. `failure` empty: it ran.
void NoteFailure(Supervisor& sv, Station& s, const std::string& failure);
