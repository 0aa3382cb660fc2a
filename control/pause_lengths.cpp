// The usual length of each of the core's pauses.
#include "control/pause_lengths.h"

#include "control/attempt.h"
#include "control/worker.h"
#include "link/adapter.h"
#include "link/exchange.h"
#include "link/probe.h"
#include "protocol/programming.h"

// Maps a sleep reason to the constant of the layer that sleeps, so that a changed constant changes
// the reported length too.
uint32_t UsualPauseMs(SleepReason reason) {
    switch (reason) {
    case SleepReason::AdapterPoll: return AdapterPollMs;
    case SleepReason::BreakPulse: return BreakPulseMs;
    case SleepReason::AfterBridgeBreak: return AfterBridgeBreakMs;
    case SleepReason::NoAdapterRest:
    case SleepReason::ExchangeRest: return ExchangeGapMs;
    case SleepReason::EchoPoll:
    case SleepReason::ReplyPoll:
    // A literal, unlike the others: a change to the length of these polls must be repeated here.
    case SleepReason::EchoWatchPoll: return 1;
    case SleepReason::ProbeRead: return ProbeReadDelayMs;
    case SleepReason::DetectionTurn: return WindowProbeDelayMs;
    case SleepReason::DisconnectPause: return DisconnectPauseMs;
    case SleepReason::RecordRetryPause:
    case SleepReason::FinalRetryPause: return RetryPauseMs;
    case SleepReason::AfterErrorPause: return AfterErrorPauseMs;
    }
    // Reached by a value without a case; with no default label, compilers can warn about a missing
    // reason.
    return 0;
}
