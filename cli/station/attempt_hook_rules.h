// The rules of a station's result hook, apart from processes and clocks so
// that tests can drive them with made-up times: at most one hook runs per
// station and at most one waits behind it (a newer attempt's hook takes the
// waiting place, the older one is dropped), and a hook that runs longer
// than --hook-timeout is killed.
#pragma once
#include <cstdint>

struct HookSlot {
    bool Running = false;    // a hook's process exists
    bool Killed = false;     // the running one was killed at its timeout; its end is awaited
    uint32_t StartedMs = 0;  // when the running one started
    bool Waiting = false;    // a hook waits for the running one to end
};

// What becomes of a new attempt's hook: it starts now, it waits, or it
// waits in the place of an older waiting one, which is dropped.
enum class HookOffer { StartNow, Waits, WaitsOlderDropped };
HookOffer OfferHook(HookSlot* slot);

enum class HookAction { None, StartWaiting, KillTimedOut };
// What is due at `nowMs` (differences taken modulo 2^32).
HookAction NextHookAction(const HookSlot& slot, uint32_t timeoutMs, uint32_t nowMs);

// A hook started at `nowMs`: the waiting one, when one waited.
void HookStarted(HookSlot* slot, uint32_t nowMs);
// The waiting one could not be started, or is dropped at the end.
void HookWaitingTaken(HookSlot* slot);
void HookKilled(HookSlot* slot);
void HookEnded(HookSlot* slot);
// Running or waiting: station mode's end waits for it.
bool HookBusy(const HookSlot& slot);
