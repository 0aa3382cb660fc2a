// The figures of zepran --simulate --stats for the first update: its wall and
// CPU time, the simulator's account of the line and the device, the pauses
// the core asked the host for, and how long detection and the unplug wait
// took. Every pause is counted by the reason the core tells with it, every
// unanswered try with the windows it waited out; the simulator's own account
// gives the line's and the device's time. Nothing here knows the protocol's
// timeouts, retry rules or frames. Gathered on the worker thread; reported
// once the worker has ended.
#include "cli/updater/stats.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "control/attempt.h"
#include "control/pause_lengths.h"
#include "outlet/attempt_events.h"
#include "sim/sim.h"

namespace {
using SteadyClock = std::chrono::steady_clock;

int64_t UsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

int64_t TimevalUs(const timeval& t) { return int64_t(t.tv_sec) * 1000000 + t.tv_usec; }

// Line and device time on the simulator's account so far.
uint64_t TrafficUs() { return sim::LineBusyUs() + sim::DeviceBusyUs(); }

// Line time of `count` bytes.
uint64_t LineUsOf(uint64_t count) {
    const uint32_t rate = sim::Line().BytesPerSecond;
    return rate ? count * 1000000 / rate : 0;
}

// The clocks and the simulator's counters at one moment.
struct Snapshot {
    SteadyClock::time_point At;
    int64_t UserUs = 0, SystemUs = 0;
    uint64_t LineUs = 0, DeviceUs = 0;
};

Snapshot Take() {
    Snapshot s;
    s.At = SteadyClock::now();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    s.UserUs = TimevalUs(usage.ru_utime);
    s.SystemUs = TimevalUs(usage.ru_stime);
    s.LineUs = sim::LineBusyUs();
    s.DeviceUs = sim::DeviceBusyUs();
    return s;
}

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

// The report's row of each reason the core sleeps for.
PauseKind KindOf(SleepReason reason) {
    switch (reason) {
    case SleepReason::ExchangeRest: return RestAfterExchange;
    case SleepReason::RecordRetryPause:
    case SleepReason::FinalRetryPause: return RetryPause;
    case SleepReason::BreakPulse: return BreakPulse;
    case SleepReason::AfterBridgeBreak: return RestAfterBreak;
    case SleepReason::DetectionTurn: return DetectionTurn;
    case SleepReason::ProbeRead: return ProbeBetweenTries;
    case SleepReason::EchoPoll:
    case SleepReason::ReplyPoll:
    case SleepReason::EchoWatchPoll: return NotAPause;
    case SleepReason::AdapterPoll:
    case SleepReason::NoAdapterRest:
    case SleepReason::DisconnectPause:
    case SleepReason::AfterErrorPause: return OtherPause;
    }
    return OtherPause;
}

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

struct Account {
    SteadyClock::time_point RunStart;
    SteadyClock::time_point SimEpoch;  // the simulator's time 0 on the steady clock
    // The update runs from the moment adapter and device are both there to
    // "Update done o.k.".
    bool Open = false, Finished = false;
    Snapshot Start, End;

    uint64_t TrafficAtLastSleep = 0;

    PauseTally Pauses[PauseKindCount];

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
    SteadyClock::time_point UnpluggedAt;
    int64_t DisconnectUs = -1;
};
Account A;

bool InSpan() { return A.Open && !A.Finished; }

bool HardwareThere() { return sim::Adapter().Present && sim::Device(0).Connected; }

void OpenSpan() {
    A.Open = true;
    A.Start = Take();
    if (A.InTurns) {  // a search already running: its traffic counts from now
        A.TurnsInSpan = true;
        A.TurnsFromTrafficUs = TrafficUs();
    }
}

// A run of detection turns has ended; `ownUs` is line time already on the
// account that belongs to what came after it (the next request's own bytes).
void EndTurns(uint64_t ownUs) {
    if (!A.InTurns) return;
    A.InTurns = false;
    if (!A.TurnsInSpan) return;
    const int64_t traffic = int64_t(TrafficUs()) - int64_t(A.TurnsFromTrafficUs) - int64_t(ownUs);
    if (traffic > 0) A.TurnsTrafficUs += uint64_t(traffic);
}

void NoteFirstAnswer() {
    if (A.HaveAnswer || !A.LastProbeKnown) return;
    if (sim::Device(A.LastProbeDevice).ProbesAnswered > A.LastProbeAnsweredBefore) {
        A.HaveAnswer = true;
        A.FirstAnswerMs = A.LastProbeAtMs;
    }
}

// Called by a device for every probe and request it has received, before it answers.
void SeeRequest(const sim::RequestInfo& info) {
    if (info.Probe) {
        if (A.Detected) return;
        NoteFirstAnswer();
        A.LastProbeKnown = true;
        A.LastProbeAtMs = info.AtMs;
        A.LastProbeDevice = info.Device;
        A.LastProbeAnsweredBefore = sim::Device(info.Device).ProbesAnswered;
        return;
    }
    const uint64_t ownUs = LineUsOf(info.Length);
    EndTurns(ownUs);
    const Try& p = A.Previous;
    if (p.Known && p.Unanswered) {
        // What travelled and was processed since then (a damaged reply, the
        // probe between identity tries) did so while the core waited; this
        // request's own bytes are already on the account. A wait that began
        // before the request had left the line (no echo awaited, or none
        // came) also holds the request's last bytes.
        int64_t traffic = int64_t(TrafficUs()) - int64_t(p.TrafficUs) - int64_t(ownUs);
        if (p.TailInWait) traffic += int64_t(p.TailUs);
        if (traffic > 0) A.UnansweredTrafficUs += uint64_t(traffic);
    }
    Try t;
    t.Known = true;
    t.Write = sim::Writes().size();
    t.TrafficUs = TrafficUs();
    A.Previous = t;
}

// An exchange ended without an acceptable reply: the windows it waited out
// count as its pause, and the request the device had then is credited with
// the traffic of the wait once the next one comes.
void SeeUnanswered(const UnansweredTry& wait) {
    if (!InSpan()) return;
    ++A.UnansweredTries;
    const uint64_t windowsUs = uint64_t(wait.WaitedMs) * 1000;
    A.UnansweredWaitUs += windowsUs;
    Try& p = A.Previous;
    // Only a request the device received has traffic of its own to credit.
    if (!p.Known || p.Write != sim::Writes().size() || sim::Writes().empty() || sim::Writes().back().Probe) return;
    p.Unanswered = true;
    const uint64_t waitedUs = sim::NowUs() - sim::LastWriteReturnUs();
    p.TailUs = sim::LastWriteTailUs();
    p.TailInWait = waitedUs >= windowsUs && waitedUs - windowsUs < p.TailUs;
}

// Every sleep the core tells of, on the worker thread, before it sleeps.
void SeeSleep(const HostPause& pause) {
    const PauseKind kind = KindOf(pause.Reason);
    if (kind == NotAPause) return;
    const uint32_t ms = pause.Ms;
    if (kind == DetectionTurn && !A.InTurns) {
        A.InTurns = true;
        A.TurnsInSpan = InSpan();
        A.TurnsFromTrafficUs = A.TrafficAtLastSleep;  // before the run's first probe went out
    } else if (kind != DetectionTurn) {
        EndTurns(0);
    }
    A.TrafficAtLastSleep = TrafficUs();
    if (!InSpan()) return;
    PauseTally& t = A.Pauses[kind];
    ++t.Count;
    t.Ms += ms;
    t.ShortestMs = std::min(t.ShortestMs, ms);
    t.LongestMs = std::max(t.LongestMs, ms);
}

void SeeDetection() {
    const SteadyClock::time_point now = SteadyClock::now();
    if (A.Detected) return;
    NoteFirstAnswer();
    if (A.HaveAnswer) {
        A.Detected = true;
        A.DetectionUs = UsBetween(A.SimEpoch + std::chrono::milliseconds(A.FirstAnswerMs), now);
    }
}

void Listen(const AttemptEvent& e) {
    switch (e.Kind) {
    case AttemptEventKind::AttemptStarted:
        // A new attempt: detection counts from the first answer of its own search.
        if (!A.Detected) A.HaveAnswer = A.LastProbeKnown = false;
        break;
    case AttemptEventKind::DeviceFound:
        SeeDetection();
        break;
    case AttemptEventKind::TryUnanswered:
        SeeUnanswered(e.Wait);
        break;
    case AttemptEventKind::SleepTold:
        SeeSleep(e.Pause);
        break;
    case AttemptEventKind::OutcomeShown:
        if (e.End.Result == AttemptDone && InSpan()) {
            A.End = Take();
            A.Finished = true;
        }
        break;
    case AttemptEventKind::QuestionAsked:
        if (A.Unplugged && A.DisconnectUs < 0) A.DisconnectUs = UsBetween(A.UnpluggedAt, SteadyClock::now());
        break;
    default:
        break;
    }
}

// ---- The report --------------------------------------------------------------------
void Put(std::string& out, const char* label, const char* value, const char* note = "") {
    char line[320];
    std::snprintf(line, sizeof line, "  %-26s %12s%s%s\n", label, value, *note ? "   " : "", note);
    out += line;
}

const char* Seconds(int64_t us) {
    static char text[32];
    std::snprintf(text, sizeof text, "%.3f s", double(us) / 1e6);
    return text;
}

const char* Millis(int64_t us) {
    static char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", double(us) / 1e3);
    return text;
}

const char* Percent(double share) {
    static char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", share * 100.0);
    return text;
}

const char* Ratio(double ratio) {
    static char text[32];
    std::snprintf(text, sizeof text, "%.4f", ratio);
    return text;
}

// "n x m ms" when every pause of the kind was as long, else the count and the
// sum; a kind that did not occur shows the length its pause has.
const char* Times(const PauseTally& t, uint32_t usualMs) {
    static char text[64];
    if (t.Count == 0) std::snprintf(text, sizeof text, "0 x %u ms", usualMs);
    else if (t.ShortestMs == t.LongestMs) std::snprintf(text, sizeof text, "%u x %u ms", t.Count, t.LongestMs);
    else std::snprintf(text, sizeof text, "%u, %llu ms in all", t.Count, (unsigned long long)t.Ms);
    return text;
}

int64_t UsOf(const PauseTally& t) { return int64_t(t.Ms) * 1000; }
}  // namespace

void StartStats() {
    A = Account{};
    A.RunStart = SteadyClock::now();
    A.SimEpoch = A.RunStart - std::chrono::microseconds(sim::NowUs());
    A.TrafficAtLastSleep = TrafficUs();
    sim::SetRequestHook(SeeRequest);
    AddAttemptListener(Listen);
    if (HardwareThere()) OpenSpan();
}

void StopStats() { RemoveAttemptListener(Listen); }

void StatsAfterTechnician() {
    if (!A.Open && HardwareThere()) OpenSpan();
    if (A.Finished && !A.Unplugged && !sim::Device(0).Connected) {
        A.Unplugged = true;
        A.UnpluggedAt = SteadyClock::now();
    }
}

std::string StatsReport() {
    std::string out = "\nStatistics of the first update (--stats):\n";
    if (!A.Open) {
        out += "  no update: the adapter and a device were never there together\n";
        return out;
    }
    if (!A.Finished) {
        out += "  no update finished; the figures run to the end of the program\n";
        A.End = Take();
    }
    EndTurns(0);
    const Snapshot& s = A.Start;
    const Snapshot& e = A.End;
    const int64_t wallUs = UsBetween(s.At, e.At);
    const int64_t lineUs = int64_t(e.LineUs - s.LineUs);
    const int64_t deviceUs = int64_t(e.DeviceUs - s.DeviceUs);
    const int64_t floorUs = lineUs + deviceUs;

    const PauseTally* p = A.Pauses;
    const int64_t restsUs = UsOf(p[RestAfterExchange]);
    const int64_t pulsesUs = UsOf(p[BreakPulse]);
    const int64_t afterBreakUs = UsOf(p[RestAfterBreak]);
    const int64_t turnsUs = UsOf(p[DetectionTurn]);
    const int64_t probesUs = UsOf(p[ProbeBetweenTries]);
    const int64_t unansweredUs = int64_t(A.UnansweredWaitUs) + UsOf(p[RetryPause]);
    const int64_t otherUs = UsOf(p[OtherPause]);
    const int64_t pausesUs = restsUs + pulsesUs + afterBreakUs + turnsUs + probesUs + unansweredUs + otherUs;
    // The probes travel and are answered during their turns' waits; whatever
    // came during the wait for an unanswered try was waited for anyway.
    const int64_t withinTurnsUs = std::min<int64_t>(int64_t(A.TurnsTrafficUs), turnsUs);
    const int64_t withinTriesUs = std::min<int64_t>(int64_t(A.UnansweredTrafficUs), unansweredUs + probesUs);
    const int64_t withinUs = withinTurnsUs + withinTriesUs;
    const int64_t requiredUs = floorUs + pausesUs - withinUs;
    const int64_t cpuUs = (e.UserUs - s.UserUs) + (e.SystemUs - s.SystemUs);

    char note[160];
    if (UsBetween(A.RunStart, s.At) > 1000)
        Put(out, "waiting for the hardware:", Seconds(UsBetween(A.RunStart, s.At)),
            "before the adapter and the device were both there; not counted");
    Put(out, "wall time:", Seconds(wallUs),
        A.Finished ? "from the start to \"Update done o.k.\"" : "from the start to the end of the program");
    std::snprintf(note, sizeof note, "every byte sent and received, at %u bytes/s", sim::Line().BytesPerSecond);
    Put(out, "line busy:", Seconds(lineUs), note);
    Put(out, "device busy:", Seconds(deviceUs), "the device's own processing");
    Put(out, "floor:", Seconds(floorUs), "line busy + device busy");
    Put(out, "wall time / floor:", Ratio(floorUs > 0 ? double(wallUs) / double(floorUs) : 0.0));
    Put(out, "pauses:", Seconds(pausesUs), "what the protocol prescribes:");
    Put(out, "  rests after exchanges:", Seconds(restsUs), Times(p[RestAfterExchange], UsualPauseMs(SleepReason::ExchangeRest)));
    Put(out, "  break pulses:", Seconds(pulsesUs), Times(p[BreakPulse], UsualPauseMs(SleepReason::BreakPulse)));
    Put(out, "  rests after a break:", Seconds(afterBreakUs), Times(p[RestAfterBreak], UsualPauseMs(SleepReason::AfterBridgeBreak)));
    Put(out, "  detection turns:", Seconds(turnsUs), Times(p[DetectionTurn], UsualPauseMs(SleepReason::DetectionTurn)));
    Put(out, "  probes between tries:", Seconds(probesUs), Times(p[ProbeBetweenTries], UsualPauseMs(SleepReason::ProbeRead)));
    std::snprintf(note, sizeof note, "%u, each its reply timeout (and echo window, retry pause)",
                  A.UnansweredTries);
    Put(out, "  unanswered tries:", Seconds(unansweredUs), note);
    if (p[OtherPause].Count) Put(out, "  other pauses:", Seconds(otherUs), Times(p[OtherPause], 0));
    std::snprintf(note, sizeof note, "less %s of line and device time inside those pauses",
                  Millis(withinUs));
    Put(out, "floor + pauses:", Seconds(requiredUs), note);
    if (A.Finished)
        Put(out, "overhead beyond pauses:", Percent(requiredUs > 0 ? double(wallUs) / double(requiredUs) - 1.0 : 0.0),
            "wall time / (floor + pauses) - 1");
    else  // the pause of a try still running is not known
        Put(out, "overhead beyond pauses:", "-", "only for a finished update");
    std::snprintf(note, sizeof note, "user %.3f s, system %.3f s", double(e.UserUs - s.UserUs) / 1e6,
                  double(e.SystemUs - s.SystemUs) / 1e6);
    Put(out, "CPU time:", Seconds(cpuUs), note);
    Put(out, "CPU share of one core:", Percent(wallUs > 0 ? double(cpuUs) / double(wallUs) : 0.0),
        "CPU time / wall time");
    if (A.DetectionUs >= 0)
        Put(out, "detection:", Millis(A.DetectionUs), "the device's first probe answer to \"Device detected.\"");
    else
        Put(out, "detection:", "-", "no device was detected");
    if (A.DisconnectUs >= 0)
        Put(out, "disconnect wait:", Millis(A.DisconnectUs), "the device unplugged to the end of the wait");
    else
        Put(out, "disconnect wait:", "-", "not measured (no unplug after the update)");
    return out;
}
