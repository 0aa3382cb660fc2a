// The result hook's events, as notices.
#include "cli/station/hook_events.h"

#include <cstring>

#include "cli/station/overview.h"
#include "cli/station/supervisor_overview.h"
#include "record/printable.h"

namespace {
// "bench-1: the hook /usr/local/bin/light for the record 5f0c...".
std::string Hook(Supervisor& sv, Station& s, const std::string& id) {
    return LogName(s.View) + ": the hook " + Printable(sv.Run->HookPath) + " for the record " +
           (id.empty() ? std::string("(unread)") : id);
}
}  // namespace

void HookDropped(Supervisor& sv, Station& s, const std::string& id) {
    Notice(sv, Hook(sv, s, id) + " did not run: a newer attempt's hook waits in its place");
}

void HookNotStarted(Supervisor& sv, Station& s, const std::string& id, const std::string& why) {
    Notice(sv, Hook(sv, s, id) + " could not be started: " + why);
}

void HookFailed(Supervisor& sv, Station& s, const std::string& id, int status) {
    Notice(sv, Hook(sv, s, id) + " failed (exit status " + std::to_string(status) + ")");
}

void HookCrashed(Supervisor& sv, Station& s, const std::string& id, int sig) {
    const char* name = strsignal(sig);
    Notice(sv, Hook(sv, s, id) + " ended by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : ""));
}

void HookTimedOut(Supervisor& sv, Station& s, const std::string& id) {
    Notice(sv, Hook(sv, s, id) + " took longer than " + std::to_string(sv.Run->HookTimeoutMs / 1000) +
                   " s (--hook-timeout) and was killed");
}

void HookNotRunAtStop(Supervisor& sv, Station& s, const std::string& id) {
    Notice(sv, Hook(sv, s, id) + " did not run: station mode stopped at once");
}

void HookKilledAtStop(Supervisor& sv, Station& s, const std::string& id) {
    Notice(sv, Hook(sv, s, id) + " was killed: station mode stopped at once");
}
