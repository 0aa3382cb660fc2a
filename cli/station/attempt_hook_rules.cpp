// A station's result hook: its queue and its timeout.
#include "cli/station/attempt_hook_rules.h"

// Decides what a station's result hook does next and leaves processes to the caller. OfferHook and
// NextHookAction answer with a decision, and the Hook... functions record what was then done.
// StartNow leaves the slot untouched, so it reads as idle until HookStarted is called.
HookOffer OfferHook(HookSlot* slot) {
    if (!slot->Running && !slot->Waiting) return HookOffer::StartNow;
    if (!slot->Waiting) {
        slot->Waiting = true;
        return HookOffer::Waits;
    }
    return HookOffer::WaitsOlderDropped;
}

HookAction NextHookAction(const HookSlot& slot, uint32_t timeoutMs, uint32_t nowMs) {
    if (slot.Running) {
        // Started at 4294967290 and looked at when nowMs is 10, the hook has run 16 ms.
        if (!slot.Killed && uint32_t(nowMs - slot.StartedMs) >= timeoutMs) return HookAction::KillTimedOut;
        return HookAction::None;
    }
    return slot.Waiting ? HookAction::StartWaiting : HookAction::None;
}

void HookStarted(HookSlot* slot, uint32_t nowMs) {
    slot->Waiting = false;  // none waited, or the waiting one is the one started
    slot->Running = true;
    slot->Killed = false;
    slot->StartedMs = nowMs;
}

void HookWaitingTaken(HookSlot* slot) { slot->Waiting = false; }

void HookKilled(HookSlot* slot) { slot->Killed = true; }

void HookEnded(HookSlot* slot) {
    slot->Running = false;
    slot->Killed = false;
}

bool HookBusy(const HookSlot& slot) { return slot.Running || slot.Waiting; }
