// The record's lines of station mode: the attempts' lines and station
// mode's own events, each appended
// through the one record writer (record/record_writer.h) with what every
// line says of its writer.
#pragma once
#include "cli/station/supervisor_state.h"
#include "record/station_event.h"

// The writer of this run's lines, once at the start: the program, the
// job's texts, the host and the catalogue, and the record's file.
void NoteWriter(Supervisor& sv);
// Counts the attempt and writes its line; false when the record failed
// (station mode then ends).
bool RecordLine(Supervisor& sv, Station& s, const AttemptFacts& facts);
// The station ended within an attempt it had not sent: the attempt is
// recorded as interrupted, as far as the station last told it.
void RecordCutAttempt(Supervisor& sv, Station& s);
// Writes the event's line (for station `s`, or for station mode itself
// when null) with the job's texts in force now; once the record failed,
// nothing. False when the record failed (station mode then ends).
bool RecordEvent(Supervisor& sv, const Station* s, const EventFacts& facts);
