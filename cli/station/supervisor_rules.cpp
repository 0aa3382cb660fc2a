// The start, restart and silence rules, and the exit status of --once.
#include "cli/station/supervisor_rules.h"

// Turns a station's recorded times and flags into the next due action, which the caller carries
// out and reports back through the Watch functions.
WatchAction NextWatchAction(const StationWatch& w, uint32_t nowMs) {
    if (w.Finished) return WatchAction::None;
    if (w.Running) {
        // Killed stops a second KillSilent while the end is awaited.
        if (!w.Killed && uint32_t(nowMs - w.LastHeardMs) >= SilenceLimitMs) return WatchAction::KillSilent;
        return WatchAction::None;
    }
    if (!w.EverStarted || uint32_t(nowMs - w.EndedMs) >= RestartDelayMs) return WatchAction::Start;
    return WatchAction::None;
}

void WatchStarted(StationWatch* w, uint32_t nowMs) {
    w->Running = true;
    w->EverStarted = true;
    w->LastHeardMs = nowMs;
}

void WatchHeard(StationWatch* w, uint32_t sentMs) {
    // The signed difference survives wraparound: 5 after 4294967290 gives +11, so it counts as
    // later.
    if (int32_t(sentMs - w->LastHeardMs) > 0) w->LastHeardMs = sentMs;
}

void WatchExcused(StationWatch* w, uint32_t nowMs) { WatchHeard(w, nowMs); }

void WatchKilled(StationWatch* w) { w->Killed = true; }

void WatchEnded(StationWatch* w, uint32_t nowMs) {
    w->Running = false;
    // Otherwise the next process could never be given up for silence.
    w->Killed = false;
    w->EndedMs = nowMs;
}

int OnceExitStatus(const int* statuses, int count) {
    // Statuses 0, 3, 1 give 3.
    for (int i = 0; i < count; ++i)
        if (statuses[i] != 0) return statuses[i];
    return 0;
}
