// The figures of zepran --simulate --stats for the first update: its wall and
// CPU time, the simulator's account of the line and the device, the pauses
// the protocol prescribes in it, and how long detection and the unplug wait
// took. Gathered on the worker thread; reported once the worker has ended.
#include "cli/stats.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "control/attempt.h"
#include "link/adapter.h"
#include "link/exchange.h"
#include "link/probe.h"
#include "protocol/programming.h"
#include "sim/device_protocol.h"
#include "sim/sim.h"

namespace {
using SteadyClock = std::chrono::steady_clock;

// A write returns once no more than the adapter's transmit buffer is left to
// send, as the vendor's driver does.
constexpr uint32_t AdapterTxBufferBytes = 128;

int64_t UsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

int64_t TimevalUs(const timeval& t) { return int64_t(t.tv_sec) * 1000000 + t.tv_usec; }

// The clocks and the simulator's counters at one moment.
struct Snapshot {
    SteadyClock::time_point At;
    int64_t UserUs = 0, SystemUs = 0;
    uint64_t LineUs = 0, DeviceUs = 0;
    size_t Writes = 0;
    uint32_t Breaks = 0;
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
    s.Writes = sim::Writes().size();
    s.Breaks = sim::Calls().SetBreakOn;
    return s;
}

// A request the device received, kept until the next one tells whether it
// was answered: the same frame sent again, or a bridge request without
// bridge mode after it, was not.
struct Try {
    bool Known = false;
    bool InSpan = false;
    int Device = 0;
    uint8_t Command = 0;
    bool EchoLess = false;    // sent in the echo-less mode
    bool EchoMissed = false;  // the echo phase ran its whole window in vain
    uint32_t Length = 0;
    uint32_t RefusalsBefore = 0;
    uint64_t LineUs = 0, DeviceUs = 0;  // the simulator's account when it arrived
};

// A probe the device received, kept until the next one tells whether it
// was answered.
struct ProbeSeen {
    bool Known = false;
    int Device = 0;
    uint64_t AtMs = 0;
    uint32_t AnsweredBefore = 0;
};

struct Account {
    SteadyClock::time_point RunStart;
    SteadyClock::time_point SimEpoch;  // the simulator's time 0 on the steady clock
    // The update runs from the moment adapter and device are both there to
    // "Update done o.k.".
    bool Open = false, Finished = false;
    Snapshot Start, End;

    // Detection searches: their probes and the line and device time those took.
    bool InSearch = false;
    size_t SearchFromWrite = 0;
    uint64_t SearchLineUs = 0, SearchDeviceUs = 0;
    uint32_t DetectionProbes = 0;
    uint64_t DetectionTrafficUs = 0;

    // A break once the device was found in an attempt is followed by a rest.
    bool AttemptDetected = false;
    uint32_t BreaksAtDetection = 0;
    uint32_t RestsAfterBreak = 0;

    // Tries that went unanswered, and what the protocol waits for them.
    Try Previous;
    bool BridgeTaken = false;
    uint32_t UnansweredTries = 0;
    uint64_t UnansweredUs = 0;
    uint64_t UnansweredTrafficUs = 0;  // line and device time inside those waits

    // The first detection: the device's first answered probe, then "Device detected.".
    bool Watching = false, Detected = false, HaveAnswer = false;
    ProbeSeen LastProbe;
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

void MarkSearchStart(const Snapshot& now) {
    A.SearchFromWrite = now.Writes;
    A.SearchLineUs = now.LineUs;
    A.SearchDeviceUs = now.DeviceUs;
}

void OpenSpan() {
    A.Open = true;
    A.Start = Take();
    if (A.InSearch) MarkSearchStart(A.Start);
}

void EndSearch() {
    if (!A.InSearch) return;
    A.InSearch = false;
    if (!InSpan()) return;
    const auto& writes = sim::Writes();
    for (size_t i = A.SearchFromWrite; i < writes.size(); ++i)
        if (writes[i].Probe) ++A.DetectionProbes;
    A.DetectionTrafficUs += (sim::LineBusyUs() - A.SearchLineUs) + (sim::DeviceBusyUs() - A.SearchDeviceUs);
}

void EndAttempt() {
    if (InSpan() && A.AttemptDetected) A.RestsAfterBreak += sim::Calls().SetBreakOn - A.BreaksAtDetection;
    A.AttemptDetected = false;
}

bool EchoComesBack(uint32_t length) {
    const sim::LineConfig& line = sim::Line();
    return line.Echo && !line.GarbleEcho && (line.EchoCutAfter == 0 || line.EchoCutAfter >= length);
}

bool IsRecord(uint8_t command) {
    return command == devproto::CmdWrite || command == devproto::CmdErase ||
           command == devproto::CmdVerify || command == devproto::CmdFinal;
}

// An unanswered try waits its whole reply timeout (after the echo window when
// the echo did not come); a refused one only when its echo did not come. A
// record's try is followed by the retry pause; an identity try by a probe,
// counted with the probes. True when the reply timeout was waited.
bool CountUnanswered(const Try& t) {
    const bool refused = sim::Device(t.Device).Refusals > t.RefusalsBefore;
    const bool timedOut = t.EchoMissed || !refused;
    uint64_t ms = 0;
    if (t.EchoMissed) ms += EchoWindowMs;
    if (timedOut) ms += t.Command == devproto::CmdErase ? SlowReplyTimeoutMs : ReplyTimeoutMs;
    if (IsRecord(t.Command)) ms += RetryPauseMs;
    ++A.UnansweredTries;
    A.UnansweredUs += ms * 1000;
    return timedOut;
}

void NoteFirstAnswer() {
    if (A.HaveAnswer || !A.LastProbe.Known) return;
    if (sim::Device(A.LastProbe.Device).ProbesAnswered > A.LastProbe.AnsweredBefore) {
        A.HaveAnswer = true;
        A.FirstAnswerMs = A.LastProbe.AtMs;
    }
}

// Line time of `count` bytes.
uint64_t LineUsOf(uint64_t count) {
    const uint32_t rate = sim::Line().BytesPerSecond;
    return rate ? count * 1000000 / rate : 0;
}

// Called by a device for every probe and request it has received, before it answers.
void SeeRequest(const sim::RequestInfo& info) {
    if (info.Command == ProbeFrame[1]) {
        if (!A.Watching) return;
        NoteFirstAnswer();
        A.LastProbe = {true, info.Device, info.AtMs, sim::Device(info.Device).ProbesAnswered};
        return;
    }
    const Try& p = A.Previous;
    if (p.Known && p.InSpan) {
        const bool sentAgain = info.Repeat > 0 && info.Device == p.Device;
        const bool bridgeRefused = p.Command == devproto::CmdBridge && !A.BridgeTaken;
        if (sentAgain || bridgeRefused) {
            const bool timedOut = CountUnanswered(p);
            // What travelled and was processed since then (a damaged reply, the
            // probe between identity tries) did so while the protocol waited;
            // this request's own bytes are already on the account. A wait that
            // did not start from the echo started when the write returned, with
            // the last bytes of the request still going out.
            int64_t traffic = int64_t(sim::LineBusyUs() - p.LineUs) - int64_t(LineUsOf(info.Length)) +
                              int64_t(sim::DeviceBusyUs() - p.DeviceUs);
            if (p.EchoMissed || (timedOut && p.EchoLess))
                traffic += int64_t(LineUsOf(std::min(p.Length, AdapterTxBufferBytes)));
            if (traffic > 0) A.UnansweredTrafficUs += uint64_t(traffic);
        }
    }
    A.BridgeTaken = false;
    Try t;
    t.Known = true;
    t.InSpan = InSpan();
    t.Device = info.Device;
    t.Command = info.Command;
    t.EchoLess = NoEchoMode != 0;
    t.EchoMissed = NoEchoMode == 0 && !EchoComesBack(info.Length);
    t.Length = info.Length;
    t.RefusalsBefore = sim::Device(info.Device).Refusals;
    t.LineUs = sim::LineBusyUs();
    t.DeviceUs = sim::DeviceBusyUs();
    A.Previous = t;
}

bool Is(const char* text, const char* wanted) { return std::strcmp(text, wanted) == 0; }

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

const char* Times(uint32_t count, uint32_t ms) {
    static char text[64];
    std::snprintf(text, sizeof text, "%u x %u ms", count, ms);
    return text;
}
}  // namespace

void StartStats() {
    A = Account{};
    A.RunStart = SteadyClock::now();
    A.SimEpoch = A.RunStart - std::chrono::microseconds(sim::NowUs());
    sim::SetRequestHook(SeeRequest);
    if (HardwareThere()) OpenSpan();
}

void StatsSeePane(const char* text) {
    if (!text) {  // a new attempt, or a new round of the adapter wait
        EndSearch();
        EndAttempt();
        return;
    }
    if (Is(text, "Device searching...")) {
        A.InSearch = true;
        MarkSearchStart(Take());
        if (!A.Detected) {
            A.Watching = true;
            A.HaveAnswer = false;
            A.LastProbe = ProbeSeen{};
        }
    } else if (Is(text, "Device detected.")) {
        const SteadyClock::time_point now = SteadyClock::now();
        EndSearch();
        if (InSpan() && !A.AttemptDetected) {
            A.AttemptDetected = true;
            A.BreaksAtDetection = sim::Calls().SetBreakOn;
        }
        if (A.Watching) {
            NoteFirstAnswer();
            A.Watching = false;
            if (A.HaveAnswer) {
                A.Detected = true;
                A.DetectionUs = UsBetween(A.SimEpoch + std::chrono::milliseconds(A.FirstAnswerMs), now);
            }
        }
    } else if (Is(text, "Device not detected.")) {
        EndSearch();
        A.Watching = false;
    } else if (Is(text, "Bridge mode activated")) {
        A.BridgeTaken = true;
    } else if (Is(text, "Update done o.k.") && InSpan()) {
        A.End = Take();
        EndAttempt();
        A.Finished = true;
    }
}

void StatsAfterTechnician() {
    if (!A.Open && HardwareThere()) OpenSpan();
    if (A.Finished && !A.Unplugged && !sim::Device(0).Connected) {
        A.Unplugged = true;
        A.UnpluggedAt = SteadyClock::now();
    }
}

void StatsQuestionAsked() {
    if (A.Unplugged && A.DisconnectUs < 0) A.DisconnectUs = UsBetween(A.UnpluggedAt, SteadyClock::now());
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
        EndSearch();
        EndAttempt();
    }
    const Snapshot& s = A.Start;
    const Snapshot& e = A.End;
    const int64_t wallUs = UsBetween(s.At, e.At);
    const int64_t lineUs = int64_t(e.LineUs - s.LineUs);
    const int64_t deviceUs = int64_t(e.DeviceUs - s.DeviceUs);
    const int64_t floorUs = lineUs + deviceUs;

    uint32_t probes = 0, exchanges = 0;
    const auto& writes = sim::Writes();
    for (size_t i = s.Writes; i < e.Writes && i < writes.size(); ++i) ++(writes[i].Probe ? probes : exchanges);
    const uint32_t otherProbes = probes > A.DetectionProbes ? probes - A.DetectionProbes : 0;
    const uint32_t breaks = e.Breaks - s.Breaks;

    const int64_t restsUs = int64_t(exchanges) * ExchangeGapMs * 1000;
    const int64_t pulsesUs = int64_t(breaks) * BreakPulseMs * 1000;
    const int64_t afterBreakUs = int64_t(A.RestsAfterBreak) * AfterBridgeBreakMs * 1000;
    const int64_t turnsUs = int64_t(A.DetectionProbes) * WindowProbeDelayMs * 1000;
    const int64_t probesUs = int64_t(otherProbes) * ProbeReadDelayMs * 1000;
    const int64_t unansweredUs = int64_t(A.UnansweredUs);
    const int64_t pausesUs = restsUs + pulsesUs + afterBreakUs + turnsUs + probesUs + unansweredUs;
    // The detection probes travel and are answered during their turns' waits;
    // whatever came during the wait for an unanswered try was waited for anyway.
    const int64_t withinTurnsUs = std::min<int64_t>(int64_t(A.DetectionTrafficUs), turnsUs);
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
    Put(out, "  rests after exchanges:", Seconds(restsUs), Times(exchanges, ExchangeGapMs));
    Put(out, "  break pulses:", Seconds(pulsesUs), Times(breaks, BreakPulseMs));
    Put(out, "  rests after a break:", Seconds(afterBreakUs), Times(A.RestsAfterBreak, AfterBridgeBreakMs));
    Put(out, "  detection turns:", Seconds(turnsUs), Times(A.DetectionProbes, WindowProbeDelayMs));
    Put(out, "  probes between tries:", Seconds(probesUs), Times(otherProbes, ProbeReadDelayMs));
    std::snprintf(note, sizeof note, "%u, each its reply timeout (and echo window, retry pause)",
                  A.UnansweredTries);
    Put(out, "  unanswered tries:", Seconds(unansweredUs), note);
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
