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
using namespace stats_detail;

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


bool InSpan(StatsAccount& A) { return A.Open && !A.Finished; }

bool HardwareThere() { return sim::Adapter().Present && sim::Device(0).Connected; }

void OpenSpan(StatsAccount& A) {
    A.Open = true;
    A.Start = Take();
    if (A.InTurns) {  // a search already running: its traffic counts from now
        A.TurnsInSpan = true;
        A.TurnsFromTrafficUs = TrafficUs();
    }
}

// A run of detection turns has ended; `ownUs` is line time already on the
// account that belongs to what came after it (the next request's own bytes).
void EndTurns(StatsAccount& A, uint64_t ownUs) {
    if (!A.InTurns) return;
    A.InTurns = false;
    if (!A.TurnsInSpan) return;
    const int64_t traffic = int64_t(TrafficUs()) - int64_t(A.TurnsFromTrafficUs) - int64_t(ownUs);
    if (traffic > 0) A.TurnsTrafficUs += uint64_t(traffic);
}

void NoteFirstAnswer(StatsAccount& A) {
    if (A.HaveAnswer || !A.LastProbeKnown) return;
    if (sim::Device(A.LastProbeDevice).ProbesAnswered > A.LastProbeAnsweredBefore) {
        A.HaveAnswer = true;
        A.FirstAnswerMs = A.LastProbeAtMs;
    }
}

// Called by a device for every probe and request it has received, before it answers.
void SeeRequest(StatsAccount& A, const sim::RequestInfo& info) {
    if (info.Probe) {
        if (A.Detected) return;
        NoteFirstAnswer(A);
        A.LastProbeKnown = true;
        A.LastProbeAtMs = info.AtMs;
        A.LastProbeDevice = info.Device;
        A.LastProbeAnsweredBefore = sim::Device(info.Device).ProbesAnswered;
        return;
    }
    const uint64_t ownUs = LineUsOf(info.Length);
    EndTurns(A, ownUs);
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
void SeeUnanswered(StatsAccount& A, const UnansweredTry& wait) {
    if (!InSpan(A)) return;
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
void SeeSleep(StatsAccount& A, const HostPause& pause) {
    const PauseKind kind = KindOf(pause.Reason);
    if (kind == NotAPause) return;
    const uint32_t ms = pause.Ms;
    if (kind == DetectionTurn && !A.InTurns) {
        A.InTurns = true;
        A.TurnsInSpan = InSpan(A);
        A.TurnsFromTrafficUs = A.TrafficAtLastSleep;  // before the run's first probe went out
    } else if (kind != DetectionTurn) {
        EndTurns(A, 0);
    }
    A.TrafficAtLastSleep = TrafficUs();
    if (!InSpan(A)) return;
    PauseTally& t = A.Pauses[kind];
    ++t.Count;
    t.Ms += ms;
    t.ShortestMs = std::min(t.ShortestMs, ms);
    t.LongestMs = std::max(t.LongestMs, ms);
}

void SeeDetection(StatsAccount& A) {
    const SteadyClock::time_point now = SteadyClock::now();
    if (A.Detected) return;
    NoteFirstAnswer(A);
    if (A.HaveAnswer) {
        A.Detected = true;
        A.DetectionUs = UsBetween(A.SimEpoch + std::chrono::milliseconds(A.FirstAnswerMs), now);
    }
}

void Listen(void* context, const AttemptEvent& e) {
    StatsAccount& A = *static_cast<StatsAccount*>(context);
    switch (e.Kind) {
    case AttemptEventKind::AttemptStarted:
        // A new attempt: detection counts from the first answer of its own search.
        if (!A.Detected) A.HaveAnswer = A.LastProbeKnown = false;
        break;
    case AttemptEventKind::DeviceFound:
        SeeDetection(A);
        break;
    case AttemptEventKind::TryUnanswered:
        SeeUnanswered(A, e.Wait);
        break;
    case AttemptEventKind::SleepTold:
        SeeSleep(A, e.Pause);
        break;
    case AttemptEventKind::OutcomeShown:
        if (e.End.Result == OutcomeCode(AttemptResult::AttemptDone) && InSpan(A)) {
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
void Put(std::string& out, const char* label, const std::string& value, const std::string& note = "") {
    char line[320];
    std::snprintf(line, sizeof line, "  %-26s %12s%s%s\n", label, value.c_str(), note.empty() ? "" : "   ",
                  note.c_str());
    out += line;
}

std::string Seconds(int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", double(us) / 1e6);
    return text;
}

std::string Millis(int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", double(us) / 1e3);
    return text;
}

std::string Percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", share * 100.0);
    return text;
}

std::string Ratio(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", ratio);
    return text;
}

// "n x m ms" when every pause of the kind was as long, else the count and the
// sum; a kind that did not occur shows the length its pause has.
std::string Times(const PauseTally& t, uint32_t usualMs) {
    char text[64];
    if (t.Count == 0) std::snprintf(text, sizeof text, "0 x %u ms", usualMs);
    else if (t.ShortestMs == t.LongestMs) std::snprintf(text, sizeof text, "%u x %u ms", t.Count, t.LongestMs);
    else std::snprintf(text, sizeof text, "%u, %llu ms in all", t.Count, (unsigned long long)t.Ms);
    return text;
}

int64_t UsOf(const PauseTally& t) { return int64_t(t.Ms) * 1000; }
}  // namespace

void StartStats(StatsAccount* account) {
    StatsAccount& A = *account;
    A = StatsAccount{};
    A.RunStart = SteadyClock::now();
    A.SimEpoch = A.RunStart - std::chrono::microseconds(sim::NowUs());
    A.TrafficAtLastSleep = TrafficUs();
    sim::SetRequestHook([account](const sim::RequestInfo& info) { SeeRequest(*account, info); });
    AddAttemptListener(Listen, account);
    if (HardwareThere()) OpenSpan(A);
}

void StopStats(StatsAccount* account) { RemoveAttemptListener(Listen, account); }

void StatsAfterTechnician(StatsAccount* account) {
    StatsAccount& A = *account;
    if (!A.Open && HardwareThere()) OpenSpan(A);
    if (A.Finished && !A.Unplugged && !sim::Device(0).Connected) {
        A.Unplugged = true;
        A.UnpluggedAt = SteadyClock::now();
    }
}

std::string StatsReport(StatsAccount* account) {
    StatsAccount& A = *account;
    std::string out = "\nStatistics of the first update (--stats):\n";
    if (!A.Open) {
        out += "  no update: the adapter and a device were never there together\n";
        return out;
    }
    if (!A.Finished) {
        out += "  no update finished; the figures run to the end of the program\n";
        A.End = Take();
    }
    EndTurns(A, 0);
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
                  Millis(withinUs).c_str());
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
