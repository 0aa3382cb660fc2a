// The result hook's events, as notices and as the record's event lines.
#include "cli/station/hook_events.h"

#include <cstring>

#include "cli/station/overview.h"
#include "cli/station/supervisor_events.h"
#include "cli/station/supervisor_overview.h"
#include "record/printable.h"

namespace {
// "bench-1: the hook /usr/local/bin/light for the record 5f0c...".
std::string Hook(Supervisor& sv, Station& s, const std::string& id) {
    // An attempt whose record id is empty is shown as "(unread)", so the notice still reads whole.
    return LogName(s.View) + ": the hook " + Printable(sv.Run->HookPath) + " for the record " +
           (id.empty() ? std::string("(unread)") : id);
}
}  // namespace

// `id` belongs to the hook that lost its place, not to the newer one that took it.
void HookDropped(Supervisor& sv, Station& s, const std::string& id) {
    EventHappened(sv, &s, Hook(sv, s, id) + " did not run: a newer attempt's hook waits in its place",
                  {.Event = "hook_dropped"});
}

void HookNotStarted(Supervisor& sv, Station& s, const std::string& id, const std::string& why) {
    EventHappened(sv, &s, Hook(sv, s, id) + " could not be started: " + why, {.Event = "hook_not_started"});
}

void HookFailed(Supervisor& sv, Station& s, const std::string& id, int status) {
    // The status goes out twice, as text for the notice and as a number in the event.
    EventHappened(sv, &s, Hook(sv, s, id) + " failed (exit status " + std::to_string(status) + ")",
                  {.Event = "hook_failed", .Status = status});
}

void HookCrashed(Supervisor& sv, Station& s, const std::string& id, int sig) {
    // strsignal may return null on some systems, so the name is added only when there is one; the
    // number is given either way.
    const char* name = strsignal(sig);
    const std::string how = "signal " + std::to_string(sig);
    // .How points into the local `how`, so the pointer is good only until this function returns.
    EventHappened(sv, &s, Hook(sv, s, id) + " ended by " + how + (name ? std::string(" (") + name + ")" : ""),
                  {.Event = "hook_crashed", .How = how.c_str()});
}

void HookTimedOut(Supervisor& sv, Station& s, const std::string& id) {
    // The notice counts whole seconds while the event keeps the milliseconds: a limit of 2500
    // reads as "2 s" beside a LimitMs of 2500.
    EventHappened(sv, &s,
                  Hook(sv, s, id) + " took longer than " + std::to_string(sv.Run->HookTimeoutMs / 1000) +
                      " s (--hook-timeout) and was killed",
                  {.Event = "hook_timed_out", .LimitMs = int64_t(sv.Run->HookTimeoutMs)});
}

void HookNotRunAtStop(Supervisor& sv, Station& s, const std::string& id) {
    // Shares the event name hook_dropped with HookDropped; the How text tells a stop from a newer
    // attempt taking the place.
    EventHappened(sv, &s, Hook(sv, s, id) + " did not run: station mode stopped at once",
                  {.Event = "hook_dropped", .How = "stopped_at_once"});
}

void HookKilledAtStop(Supervisor& sv, Station& s, const std::string& id) {
    // Has an event name of its own, so a kill at the stop is not counted as hook_timed_out.
    EventHappened(sv, &s, Hook(sv, s, id) + " was killed: station mode stopped at once",
                  {.Event = "hook_killed", .How = "stopped_at_once"});
}
