// The attempt's listeners and the names of causes and sleep reasons.
#include "outlet/attempt_events.h"

#include "outlet/outlet_state.h"

OutletState Outlet;

namespace {
bool Same(const AttachedListener& a, AttemptListener listener, void* context) {
    return a.Listener == listener && a.Context == context;
}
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

bool AddAttemptListener(AttemptListener listener, void* context) {
    for (int i = 0; i < Outlet.ListenerCount; ++i)
        if (Same(Outlet.Listeners[i], listener, context)) return true;
    if (!listener || Outlet.ListenerCount == MaxAttemptListeners) return false;
    Outlet.Listeners[Outlet.ListenerCount++] = {listener, context};
    return true;
}

void RemoveAttemptListener(AttemptListener listener, void* context) {
    for (int i = 0; i < Outlet.ListenerCount; ++i)
        if (Same(Outlet.Listeners[i], listener, context)) {
            for (int k = i + 1; k < Outlet.ListenerCount; ++k) Outlet.Listeners[k - 1] = Outlet.Listeners[k];
            Outlet.Listeners[--Outlet.ListenerCount] = {};
            return;
        }
}

void RemoveAllAttemptListeners() { Outlet = {}; }

void Tell(const AttemptEvent& event) {
    // A listener that detaches itself (or another) from inside its call does
    // not make the next one miss the event: the list is walked as it was.
    AttachedListener now[MaxAttemptListeners];
    const int count = Outlet.ListenerCount;
    for (int i = 0; i < count; ++i) now[i] = Outlet.Listeners[i];
    for (int i = 0; i < count; ++i) now[i].Listener(now[i].Context, event);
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

void SetRecordIdSource(RecordIdSource source, void* context) {
    Outlet.IdSource = source;
    Outlet.IdContext = context;
}

void TellDeviceFound() {
    AttemptEvent e{};
    e.Kind = AttemptEventKind::DeviceFound;
    e.Found.HasRecordId = Outlet.IdSource && Outlet.IdSource(Outlet.IdContext, e.Found.RecordId);
    Tell(e);
}
