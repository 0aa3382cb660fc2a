// The events of station mode itself, beside its stations' attempts: each is
// noticed here, in one place, shown as a notice above the overview (or a
// line of the log) and written to the record as an event line
// (record/station_event.h).
#pragma once
#include <cstdint>
#include <string>

#include "cli/station/supervisor_state.h"
#include "record/station_event.h"

// An event of station `s` (or of station mode, null): the notice `text`
// shown, and its line in the record with the same words at the time now.
void EventHappened(Supervisor& sv, Station* s, const std::string& text, EventFacts facts);

// Station mode has started its stations: the host, the program and its
// build, the catalogue, the stations and the command line, in the record.
void StationModeStarted(Supervisor& sv);
// A stop after the units in progress began, asked by `sig`.
void DrainBegun(Supervisor& sv, int sig);
// Why station mode stops at once.
enum class StopWhy { Signal, SecondSignal, DrainTimeUp };
// A stop at once began: asked by `sig` (for DrainTimeUp the drain's own).
void StopAtOnceBegun(Supervisor& sv, StopWhy why, int sig);
// The drain has ended: every station's unit in progress is finished and in
// the record, and station mode ends.
void DrainFinished(Supervisor& sv);
// Station mode has ended, after `runMs`, with exit status `status` (how, sv
// says: a drain finished, a stop at once and its code, an error, every
// --once attempt done): the summary of its stations, and the record's last
// event of the run.
void StationModeEnded(Supervisor& sv, uint32_t runMs, int status);

// The job's texts changed (they were `before`): read from the job file at
// the start or since.
void JobTextsChanged(Supervisor& sv, const JobTexts& before);
// The job file could not be taken (`why`: "cannot be read: ...", "is
// refused: line 3: ...", "is gone"); the texts stay as they were.
void JobFileRefused(Supervisor& sv, const std::string& why);

// A station's process ended of itself (`how`: "signal 9", "exit status 3")
// and starts again.
void StationEnded(Supervisor& sv, Station& s, const std::string& how);
// A station sent nothing for too long: it is killed and starts again.
void StationSilent(Supervisor& sv, Station& s, uint32_t silentMs);
// A station's process could not start (`failure`); it is tried again.
void StationStartFailed(Supervisor& sv, Station& s, const std::string& failure);
// The station's adapter is not there (it waits for one), and is back.
void AdapterMissing(Supervisor& sv, Station& s);
void AdapterBack(Supervisor& sv, Station& s);
// The station's port cannot serve: `line` is what its process says of it.
void PortRefused(Supervisor& sv, Station& s, const std::string& line);
// The record's file left its path and a new one was opened there.
void RecordReopened(Supervisor& sv);
