// The result hook's events at a station, each noticed here, in one place,
// and shown as a notice above the overview (or a line of the log). `id` is
// the record id of the attempt's line the hook was for.
#pragma once
#include <string>

#include "cli/station/supervisor_state.h"

// A newer attempt's hook took the waiting place of this one, which never runs.
void HookDropped(Supervisor& sv, Station& s, const std::string& id);
// The hook could not be started (`why`).
void HookNotStarted(Supervisor& sv, Station& s, const std::string& id, const std::string& why);
// The hook ended with a status other than 0.
void HookFailed(Supervisor& sv, Station& s, const std::string& id, int status);
// The hook ended by signal `sig` that was not its timeout's.
void HookCrashed(Supervisor& sv, Station& s, const std::string& id, int sig);
// The hook ran past --hook-timeout and was killed.
void HookTimedOut(Supervisor& sv, Station& s, const std::string& id);
// Station mode stopped at once: a waiting hook never runs, a running one is killed.
void HookNotRunAtStop(Supervisor& sv, Station& s, const std::string& id);
void HookKilledAtStop(Supervisor& sv, Station& s, const std::string& id);
