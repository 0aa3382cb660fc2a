// The attempt's listeners and the names of causes and sleep reasons.
#include "outlet/attempt_events.h"

namespace {
// Keeps the attached listeners packed at the front of a fixed array, in the order they were
// attached, and hands events to them synchronously on the caller's thread. TellStep, TellEnd and
// TellSleep each build an event and pass it to Tell, which calls the listeners one after another.
// The two name functions map enum values to fixed words and touch no state.
AttemptListener Listeners[MaxAttemptListeners] = {};
int ListenerCount = 0;
}  // namespace

const char* CauseName(Cause cause) {
    switch (cause) {
    case Cause::None: return "none";
    case Cause::NoEcho: return "no_echo";
    case Cause::NoReply: return "no_reply";
    case Cause::FrameCheck: return "frame_check";
    case Cause::Refused: return "refused";
    case Cause::AdapterGone: return "adapter_gone";
    case Cause::Interrupted: return "interrupted";
    }
    // Reached only by a value outside the enum's list, which then reads the same as Cause::None.
    return "none";
}

const char* SleepReasonName(SleepReason reason) {
    switch (reason) {
    case SleepReason::AdapterPoll: return "adapter_poll";
    case SleepReason::BreakPulse: return "break_pulse";
    case SleepReason::AfterBridgeBreak: return "after_bridge_break";
    case SleepReason::NoAdapterRest: return "no_adapter_rest";
    case SleepReason::EchoPoll: return "echo_poll";
    case SleepReason::ReplyPoll: return "reply_poll";
    case SleepReason::ExchangeRest: return "exchange_rest";
    case SleepReason::ProbeRead: return "probe_read";
    case SleepReason::DetectionTurn: return "detection_turn";
    case SleepReason::DisconnectPause: return "disconnect_pause";
    case SleepReason::EchoWatchPoll: return "echo_watch_poll";
    case SleepReason::RecordRetryPause: return "record_retry_pause";
    case SleepReason::FinalRetryPause: return "final_retry_pause";
    case SleepReason::AfterErrorPause: return "after_error_pause";
    }
    return "unknown";
}

bool AddAttemptListener(AttemptListener listener) {
    for (int i = 0; i < ListenerCount; ++i)
        if (Listeners[i] == listener) return true;
    // The search above runs first, so attaching a listener again succeeds even with all eight
    // places taken. Null is refused, which lets Tell call its entries without a check.
    if (!listener || ListenerCount == MaxAttemptListeners) return false;
    Listeners[ListenerCount++] = listener;
    return true;
}

void RemoveAttemptListener(AttemptListener listener) {
    for (int i = 0; i < ListenerCount; ++i)
        if (Listeners[i] == listener) {
            // Closing the gap keeps both the order and the packing: removing B from A, B, C leaves
            // A, C and a count of 2.
            for (int k = i + 1; k < ListenerCount; ++k) Listeners[k - 1] = Listeners[k];
            Listeners[--ListenerCount] = nullptr;
            return;
        }
}

void RemoveAllAttemptListeners() {
    for (auto& l : Listeners) l = nullptr;
    ListenerCount = 0;
}

void Tell(const AttemptEvent& event) {
    // A listener that detaches itself (or another) from inside its call does
    // not make the next one miss the event: the list is walked as it was.
    AttemptListener now[MaxAttemptListeners];
    // A listener removed during the walk still gets this event; one added during it is first
    // called for the next.
    const int count = ListenerCount;
    for (int i = 0; i < count; ++i) now[i] = Listeners[i];
    for (int i = 0; i < count; ++i) now[i](event);
}

void TellStep(AttemptEventKind kind) {
    AttemptEvent e{};
    e.Kind = kind;
    Tell(e);
}

void TellEnd(AttemptEventKind kind, int result, Cause why) {
    AttemptEvent e{};
    e.Kind = kind;
    e.End = {result, why};
    Tell(e);
}

void TellSleep(SleepReason reason, uint32_t ms) {
    AttemptEvent e{};
    e.Kind = AttemptEventKind::SleepTold;
    e.Pause = {reason, ms};
    Tell(e);
}
