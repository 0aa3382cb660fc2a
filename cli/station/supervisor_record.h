// The record's lines of station mode: what every line says of its writer,
// a fresh id for each line, and the attempt's line appended.
#pragma once
#include "cli/station/supervisor_state.h"

// The host and the catalogue, once at the start.
void NoteWriter(Supervisor& sv);
// Counts the attempt and writes its line; false when the record failed
// (station mode then ends).
bool RecordLine(Supervisor& sv, Station& s, const AttemptFacts& facts);
// The station ended within an attempt it had not sent: the attempt is
// recorded as interrupted, as far as the station last told it.
void RecordCutAttempt(Supervisor& sv, Station& s);
