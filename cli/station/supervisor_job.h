// The job's texts of station mode: the command line's --operator, --lot and
// --work-order, and --job-file's once read and whenever it changes (or
// SIGUSR1 asks); each attempt takes the texts in force when it found its
// device.
#pragma once
#include <cstdint>

#include "cli/station/supervisor_state.h"

// At the start: the command line's texts, then the job file's if one is given.
void StartJobTexts(Supervisor& sv);
// The supervisor's tick: the job file looked at when due (`now`), or read at
// once when `force` (SIGUSR1).
void LookAtJobFile(Supervisor& sv, uint32_t now, bool force);
// The station's attempt found its device: the texts in force now are its.
void TakeAttemptJob(Supervisor& sv, Station& s);
// The texts of the station's attempt (those in force now if it took none).
const JobTexts& AttemptJob(const Supervisor& sv, const Station& s);
