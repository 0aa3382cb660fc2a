// What the stations send: their frames read from the report pipe to its
// last byte, each taken into the station's view, the record or the log.
#pragma once
#include "cli/station/supervisor_state.h"

// The station's state changed: a log tells when it comes to need the technician.
void TakeState(Supervisor& sv, Station& s, const StationState& state);
// Reads what the station sent, to the last byte in its pipe; each frame
// counts as heard when the station sent it. False at the end of its pipe.
bool ReadStation(Supervisor& sv, Station& s);
void CloseStationPipes(Station& s);
