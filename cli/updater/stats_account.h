// What --stats gathers of the first update as it goes: the clocks and the
// simulator's counters at its start and end, the pauses by the reason told,
// the unanswered tries, detection and the unplug. Owned by whoever starts
// the stats (cli/updater/stats.h).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace stats_detail {
using SteadyClock = std::chrono::steady_clock;

// The clocks and the simulator's counters at one moment.
struct Snapshot {
    SteadyClock::time_point At;
    int64_t UserUs = 0, SystemUs = 0;
    uint64_t LineUs = 0, DeviceUs = 0;
};

// The rows of the report's pauses.
enum PauseKind {
    RestAfterExchange,  // the rest after every exchange
    RetryPause,         // after a failed try, before the request goes again
    BreakPulse,         // the line held in break
    RestAfterBreak,     // the rest after the second break
    DetectionTurn,      // between the probes of a search
    ProbeBetweenTries,  // the probe between identity tries
    OtherPause,         // anything else (the adapter wait, a failed attempt's pause)
    NotAPause,          // the waits for bytes inside an exchange: part of its windows
    PauseKindCount
};

struct PauseTally {
    uint32_t Count = 0;
    uint64_t Ms = 0;
    uint32_t ShortestMs = UINT32_MAX, LongestMs = 0;
};

// A request a device received, kept until the next one: an exchange of it
// that went unanswered is credited with the line and device time that
// passed while the core waited.
struct Try {
    bool Known = false;
    size_t Write = 0;        // its write, counted in the simulator's list of writes
    uint64_t TrafficUs = 0;  // the simulator's account when the device had it
    bool Unanswered = false;
    bool TailInWait = false;  // the wait began before the request had left the line
    uint64_t TailUs = 0;
};
}  // namespace stats_detail

struct StatsAccount {
    using SteadyClock = stats_detail::SteadyClock;
    using Snapshot = stats_detail::Snapshot;
    using PauseTally = stats_detail::PauseTally;
    using Try = stats_detail::Try;

    SteadyClock::time_point RunStart;
    SteadyClock::time_point SimEpoch;  // the simulator's time 0 on the steady clock
    // The update runs from the moment adapter and device are both there to
    // "Update done o.k.".
    bool Open = false, Finished = false;
    Snapshot Start, End;

    uint64_t TrafficAtLastSleep = 0;

    PauseTally Pauses[stats_detail::PauseKindCount];

    // A run of detection turns, and the line and device time spent in it
    // (the probes and their answers), taken when the run has ended.
    bool InTurns = false, TurnsInSpan = false;
    uint64_t TurnsFromTrafficUs = 0;
    uint64_t TurnsTrafficUs = 0;

    // Tries that went unanswered: the windows the core waited out for them,
    // and the line and device time while it waited.
    Try Previous;
    uint32_t UnansweredTries = 0;
    uint64_t UnansweredWaitUs = 0;
    uint64_t UnansweredTrafficUs = 0;

    // The first detection: the device's first answered probe, then "Device detected.".
    bool Detected = false, HaveAnswer = false;
    bool LastProbeKnown = false;
    uint64_t LastProbeAtMs = 0;
    int LastProbeDevice = 0;
    uint32_t LastProbeAnsweredBefore = 0;
    uint64_t FirstAnswerMs = 0;
    int64_t DetectionUs = -1;

    // The unplug after the update, and the end of the wait for it.
    bool Unplugged = false;
    SteadyClock::time_point UnpluggedAt{};
    int64_t DisconnectUs = -1;
};
