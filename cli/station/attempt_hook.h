// A station's result hook (--on-attempt): after each attempt's line is in
// the record, the program given runs beside the station with the line on
// its standard input and the line's facts in its environment. It is
// started with posix_spawn, never through a shell, with the arguments of
// the command line only; its output goes to /dev/null; it runs in a
// process group of its own, which is killed at --hook-timeout. The
// supervisor's loop starts, times and reaps the hooks; none ever holds up
// a station.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/station/attempt_hook_rules.h"

struct Supervisor;
struct Station;

struct StationHook {
    HookSlot Slot;
    pid_t Pid = -1;          // the running one's
    std::string RunningId;   // the record id of the running one's line
    std::string WaitingLine; // the waiting one's record line, its line feed included
};

// The attempt's line `line` is in the record: its hook starts, or waits.
void OfferAttemptHook(Supervisor& sv, Station& s, const char* line);
// On every turn of the loop: a hook past its timeout killed, a waiting one
// started.
void LookAtHooks(Supervisor& sv, uint32_t nowMs);
// The process `pid` ended with `status`: true when it was a hook.
bool HookReaped(Supervisor& sv, pid_t pid, int status);
// A hook runs or waits at some station.
bool AnyHookBusy(const Supervisor& sv);
// Station mode stops at once: the waiting hooks dropped, the running ones
// killed and reaped.
void EndHooks(Supervisor& sv);

// The environment of a hook for the record line `line`: the entries of
// `inherited` (NAME=VALUE, null-terminated) but any ZEPRAN_ one, and the
// line's facts as ZEPRAN_ variables; its record id in `recordId`. Empty
// when the line is not a record its reader takes.
std::vector<std::string> HookEnvironment(const char* const* inherited, const char* line, std::string* recordId);
