// The events of station mode itself, beside its stations' attempts: each is
// noticed here, in one place, and shown as a notice above the overview (or
// a line of the log).
#pragma once
#include <string>

#include "cli/station/supervisor_state.h"

// A stop after the units in progress began, asked by `sig`.
void DrainBegun(Supervisor& sv, int sig);
// Why station mode stops at once.
enum class StopWhy { Signal, SecondSignal, DrainTimeUp };
// A stop at once began: asked by `sig` (for DrainTimeUp the drain's own).
void StopAtOnceBegun(Supervisor& sv, StopWhy why, int sig);
// The drain has ended: every station's unit in progress is finished and in
// the record, and station mode ends.
void DrainFinished(Supervisor& sv);
// Station mode has ended, after `runMs` (how, sv says: a drain finished, a
// stop at once and its code, the record failed, every --once attempt done):
// the summary of its stations.
void StationModeEnded(Supervisor& sv, uint32_t runMs);

// The job's texts changed (they were `before`): read from the job file at
// the start or since.
void JobTextsChanged(Supervisor& sv, const JobTexts& before);
// The job file could not be taken (`why`: "cannot be read: ...", "is
// refused: line 3: ...", "is gone"); the texts stay as they were.
void JobFileRefused(Supervisor& sv, const std::string& why);
