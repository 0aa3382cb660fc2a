// Computing the figures in one pass over the attempts in order of their end.
#include "report/figures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>

#include "report/times.h"

namespace {
// What is known of one device at one station, or on the whole line.
struct DeviceState {
    bool Decided = false;  // its first result (no silent repeat, no stop) has come
    bool Worked = false;   // that result was done or failed
    // Set at the first update done and kept, so that a device updated twice enters Final once.
    bool Done = false;
    // Without a result: the outcome of its last attempt, a stop or a repeat.
    int LastOutcome = 0;
};

struct UnitState {
    FailedUnit Unit;
    bool Failed = false;
    // The class of its latest attempt that was no repeat; it becomes FinalClass at the end.
    OutcomeClass Last = OutcomeClass::Failed;
    std::vector<int> FailedAt;  // station indexes, in order
};

// One device that an attempt worked on: the unit on the line, or the device
// behind its bridge, with the outcome and cause of its part.
struct DeviceTry {
    // The pointers borrow from the attempt, or from a static empty string, so a DeviceTry is good
    // only while that attempt is at hand.
    const DeviceRef* Device;
    OutcomeClass Class;
    int Outcome;
    const std::string* Cause;
    const std::string* LineText;
};

int ClassIndex(OutcomeClass c) { return int(c); }

// "sim-2" before "sim-10": runs of digits compare by their value.
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i] >= '0' && a[i] <= '9', db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            size_t ie = i, je = j;
            while (ie < a.size() && a[ie] >= '0' && a[ie] <= '9') ++ie;
            while (je < b.size() && b[je] >= '0' && b[je] <= '9') ++je;
            const std::string_view na = std::string_view(a).substr(i, ie - i);
            const std::string_view nb = std::string_view(b).substr(j, je - j);
            // Leading zeros are dropped, then the longer run is the greater number and runs of one
            // length compare as text. No number is built, so a long serial cannot overflow: "10"
            // beats "2" by its length, and "007" equals "7".
            const size_t za = na.find_first_not_of('0'), zb = nb.find_first_not_of('0');
            const std::string_view ta = za == std::string_view::npos ? "" : na.substr(za);
            const std::string_view tb = zb == std::string_view::npos ? "" : nb.substr(zb);
            if (ta.size() != tb.size()) return ta.size() < tb.size();
            if (ta != tb) return ta < tb;
            i = ie;
            j = je;
            continue;
        }
        // Compared unsigned, so that bytes above 127 sort after ASCII whether or not char is
        // signed.
        if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j];
        ++i;
        ++j;
    }
    // Compares what is left, not the whole lengths, since equal numbers may differ in zeros: "a07"
    // and "a7" both end here with nothing left and rank as equal.
    return a.size() - i < b.size() - j;
}

// Linear between the two nearest ranks (a spreadsheet's PERCENTILE.INC).
double PercentileMs(const std::vector<int64_t>& sorted, double p) {
    // Without this, the rank below would come from a count of -1.
    if (sorted.empty()) return 0;
    // For 10, 20, 30, 40 and p = 0.5 the rank is 1.5, so the result is 20 + 0.5 * (30 - 20) = 25.
    const double h = (double(sorted.size()) - 1) * p;
    const size_t lo = size_t(std::floor(h));
    // The last rank has no neighbour above it; a single value ends here for any p.
    if (lo + 1 >= sorted.size()) return double(sorted.back());
    return double(sorted[lo]) + (h - double(lo)) * double(sorted[lo + 1] - sorted[lo]);
}

// Sorts the caller's vector in place, as PercentileMs needs it, and turns milliseconds into
// seconds.
CycleTimes CycleOf(std::vector<int64_t>& ms) {
    std::sort(ms.begin(), ms.end());
    CycleTimes c;
    c.Count = long(ms.size());
    c.MedianS = PercentileMs(ms, 0.5) / 1000;
    c.P90S = PercentileMs(ms, 0.9) / 1000;
    return c;
}

int64_t Milliseconds(double seconds) {
    const double ms = seconds * 1000;
    // The limit is tested as a double before rounding, because llround has no defined result for a
    // value too large for its type. A NaN fails the test too and gets the limit.
    return ms < double(LongestCycleMs) ? int64_t(std::llround(ms)) : LongestCycleMs;
}

// The host is part of the key: the same port name on two hosts is two stations.
struct StationKey {
    std::string Host, Station;
    bool operator==(const StationKey& o) const { return Host == o.Host && Station == o.Station; }
};
struct StationKeyHash {
    size_t operator()(const StationKey& k) const {
        return std::hash<std::string>()(k.Host) * 31 + std::hash<std::string>()(k.Station);
    }
};

std::string OutcomeWords(int outcome, const std::string& lineText) {
    // The line's own text is used only for a code the table does not know; for a known code the
    // table's words win.
    if (!IsKnownOutcome(outcome) && !lineText.empty()) return lineText;
    return OutcomeText(outcome);
}
}  // namespace

// -1 stands for "no percentage", which differs from 0 percent; callers test for a negative value.
double Percent(long part, long whole) { return whole > 0 ? 100.0 * double(part) / double(whole) : -1; }

std::string StationShortName(const StationFigures& s) {
    if (!s.Label.empty()) return s.Label;
    const std::string& name = s.Station;
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // udev's by-id name of a USB serial adapter, usb-VENDOR_MODEL_SERIAL-ifNN-portN:
    // the serial number is what tells two adapters of one kind apart.
    const size_t underscore = base.rfind('_'), interface = base.rfind("-if");
    // The serial is cut out only when it is not empty: under that directory,
    // usb-V_M_A1B2-if00-port0 gives A1B2. A name of another form is shown whole after its last
    // slash.
    if (name.rfind("/dev/serial/by-id/", 0) == 0 && underscore != std::string::npos &&
        interface != std::string::npos && interface > underscore + 1)
        return base.substr(underscore + 1, interface - underscore - 1);
    return base;
}

std::string CauseShown(const std::string& cause) { return cause.empty() ? "-" : cause; }

std::string OutcomeWordsShown(int outcome, const std::string& lineText, const std::string& cause) {
    const OutcomeRow* row = FindOutcome(outcome);
    // An unknown code 77 with the text "odd" and the cause "no_reply" becomes "outcome 77 (odd):
    // no reply".
    std::string words = row ? row->Label : "outcome " + std::to_string(outcome);
    if (!row && !lineText.empty()) words += " (" + lineText + ")";
    if (!cause.empty()) {
        std::string said = cause;
        for (char& c : said)
            if (c == '_') c = ' ';
        words += ": " + said;
    }
    return words;
}

bool StillFailing(const FailedUnit& u) {
    // Only an update done or a device found up to date clears a failure; a stop after it leaves
    // the unit listed as still failing.
    return u.FinalClass != OutcomeClass::Done && u.FinalClass != OutcomeClass::UpToDate;
}

// Both yields divide by Worked, the devices whose first result was done or failed, so Finish must
// have run before either is asked for.
double FirstPassYield(const StationFigures& s) { return Percent(s.Devices.FirstPass, s.Devices.Worked); }
double FinalYield(const StationFigures& s) { return Percent(s.Devices.Final, s.Devices.Worked); }

const char* ClassShown(OutcomeClass c) {
    switch (c) {
    case OutcomeClass::Done: return "done";
    case OutcomeClass::Repeated: return "repeated";
    case OutcomeClass::UpToDate: return "up to date";
    case OutcomeClass::NotInCatalogue: return "not in catalogue";
    case OutcomeClass::Failed: return "failed";
    case OutcomeClass::Interrupted: return "interrupted";
    }
    return "failed";
}

namespace {
// A device's attempt, counted into what is known of its first result.
void CountDevice(FirstResults& r, DeviceState& state, bool isNew, OutcomeClass c, long& units) {
    // The caller's try_emplace says whether the device is new, so a device counts once for each
    // map it is kept in: the station's and the line's.
    if (isNew) ++r.Devices;
    const bool result = c != OutcomeClass::Repeated && c != OutcomeClass::Interrupted;
    // The first result fixes a device's place for good; repeats and stops before it are passed
    // over. Failed and then done gives FirstFailed 1 and Final 1, with nothing added to FirstPass.
    if (!state.Decided && result) {
        state.Decided = true;
        switch (c) {
        case OutcomeClass::Done: ++r.FirstPass; break;
        case OutcomeClass::Failed: ++r.FirstFailed; break;
        case OutcomeClass::UpToDate: ++r.UpToDate; break;
        case OutcomeClass::NotInCatalogue: ++r.NotInCatalogue; break;
        default: break;
        }
        state.Worked = c == OutcomeClass::Done || c == OutcomeClass::Failed;
    }
    if (c == OutcomeClass::Done) {
        // Units counts updates, not devices: one device done twice adds two.
        ++units;
        // Worked is already set above when this very attempt decided the device, so a first pass
        // counts in Final as well. A device first found up to date and later updated adds a unit
        // but stays out of Final, as it is out of Worked.
        if (!state.Done && state.Worked) ++r.Final;
        state.Done = true;
    }
}

void Finish(FirstResults& r) {
    r.Worked = r.FirstPass + r.FirstFailed;
    // A decided device is in exactly one of the four counts, so the rest had nothing but stops and
    // repeats. It holds only after the last attempt is counted.
    r.NoResult = r.Devices - r.FirstPass - r.FirstFailed - r.UpToDate - r.NotInCatalogue;
}

void CountName(std::vector<NamedCount>& names, const std::string& name) {
    // An attempt without a name is not counted, so these counts may add up to less than all
    // attempts.
    if (name.empty()) return;
    for (NamedCount& n : names)
        if (n.Name == name) {
            ++n.Attempts;
            return;
        }
    names.push_back(NamedCount{name, 1});
}

void MostFirst(std::vector<NamedCount>& names) {
    // Stable, so names with equal counts stay in the order in which they were first seen.
    std::stable_sort(names.begin(), names.end(),
                     [](const NamedCount& a, const NamedCount& b) { return a.Attempts > b.Attempts; });
}

// Rounds to the nearest minute: 29999 ms gives 0 and 30000 ms gives 1.
int64_t MinutesOf(int64_t ms) { return (ms + 30000) / 60000; }
}  // namespace

// The attempts must come in order of their end: nothing here sorts them, and first results, last
// failures and labels are taken from the order given. The pointers must stay valid for the whole
// call.
Figures ComputeFigures(const std::vector<const Attempt*>& attempts, const ReportSpan& bounds, double targetFpy) {
    Figures f;
    f.Attempts = long(attempts.size());
    f.TargetFpy = targetFpy;

    std::unordered_map<StationKey, int, StationKeyHash> stationIndex;
    std::vector<StationFigures> stations;
    std::vector<std::vector<int64_t>> stationCycles;
    std::vector<int64_t> lineCycles;
    std::vector<std::unordered_map<uint32_t, DeviceState>> stationDevices;
    std::unordered_map<uint32_t, DeviceState> lineDevices;
    // An ordered map, so that losses with equal device counts come out in the same order on every
    // run.
    std::map<std::tuple<int, int, std::string>, LossKind> losses;  // by class, outcome and cause
    std::unordered_map<uint32_t, UnitState> units;
    // The hash map above has no useful order; this keeps the units in the order of their first
    // failure.
    std::vector<uint32_t> unitOrder;
    std::map<std::pair<int, std::string>, FailureKind> kinds;
    HourCounts hours;
    CycleHistogram histogram;
    std::vector<std::string> hosts;
    lineDevices.reserve(attempts.size());

    auto loss = [&](OutcomeClass c, int outcome, const std::string& cause, const std::string& lineText) {
        LossKind& k = losses[{int(c), outcome, cause}];
        // The first device of a kind sets its words; later ones with the same class, outcome and
        // cause only add to the count.
        if (k.Devices == 0) {
            k.Class = c;
            k.Outcome = outcome;
            k.Cause = cause;
            k.Words = OutcomeWordsShown(outcome, lineText, cause);
        }
        ++k.Devices;
    };

    for (const Attempt* a : attempts) {
        // The index offered is the place the new station will take; for a station already known it
        // is dropped and the stored one is used.
        auto [it, added] = stationIndex.try_emplace(StationKey{a->Host, a->Station}, int(stations.size()));
        if (added) {
            stations.emplace_back();
            stations.back().Host = a->Host;
            stations.back().Station = a->Station;
            // The cycles and the devices run parallel to `stations`; all three grow together, so
            // that one index serves them all.
            stationCycles.emplace_back();
            stationDevices.emplace_back();
            if (std::find(hosts.begin(), hosts.end(), a->Host) == hosts.end()) hosts.push_back(a->Host);
        }
        const int si = it->second;
        // Taken after the vector has grown, since emplace_back may move its elements; it must not
        // be kept for the next attempt.
        StationFigures& st = stations[size_t(si)];
        // The latest label that is not empty wins, so a station renamed along the way shows its
        // newest name.
        if (!a->Label.empty()) st.Label = a->Label;
        CountName(f.Hosts, a->Host);
        CountName(f.Labels, a->Label);
        CountName(f.Operators, a->Operator);
        CountName(f.Lots, a->Lot);
        CountName(f.WorkOrders, a->WorkOrder);

        // Station and line are counted from the same attempt in one place, so that their totals
        // agree.
        for (StationFigures* s : {&st, &f.Line}) {
            ++s->Attempts;
            ++s->ByClass[ClassIndex(a->Class)];
            if (!a->Device.Known) ++s->NoIdentity;
            s->Retries += a->Retries;
            if (a->Retries > 0) ++s->AttemptsWithRetries;
        }
        // Only updates done have a cycle worth timing; a failure or a stop would distort the
        // median. The histogram covers the whole line.
        if (a->Class == OutcomeClass::Done) {
            const int64_t ms = Milliseconds(a->Seconds);
            stationCycles[size_t(si)].push_back(ms);
            lineCycles.push_back(ms);
            histogram.Count(ms);
        }
        long done = 0;  // device updates this attempt did

        if (a->Class == OutcomeClass::Interrupted) ++f.Stops;
        if (a->Class == OutcomeClass::Failed) {
            ++f.Failures;
            // One outcome with two causes makes two bars. The first attempt of a kind sets its
            // words.
            FailureKind& k = kinds[{a->Outcome, a->Cause}];
            if (k.Count == 0) {
                k.Outcome = a->Outcome;
                k.OutcomeText = OutcomeWords(a->Outcome, a->OutcomeText);
                k.Cause = a->Cause;
                k.Words = OutcomeWordsShown(a->Outcome, a->OutcomeText, a->Cause);
            }
            ++k.Count;
            if (!a->Device.Known) ++f.FailedNoIdentity;
        }

        // Static, because the tries below hold pointers to it; it is the empty cause and text of a
        // bridged device's own outcome.
        static const std::string none;
        DeviceTry tries[2];
        int tryCount = 0;
        // An attempt yields no device, one or two. One without an identity is still counted above,
        // but adds nothing to the device figures.
        if (a->Device.Known) tries[tryCount++] = DeviceTry{&a->Device, a->Class, a->Outcome, &a->Cause, &a->OutcomeText};
        if (a->Bridged && a->BridgedDevice.Known) {
            // The device behind a bridge has its own outcome, without a cause.
            if (a->HasBridgedOutcome)
                tries[tryCount++] =
                    DeviceTry{&a->BridgedDevice, OutcomeClassOf(a->BridgedOutcome), a->BridgedOutcome, &none, &none};
            else
                tries[tryCount++] = DeviceTry{&a->BridgedDevice, a->Class, a->Outcome, &a->Cause, &a->OutcomeText};
        }
        for (int t = 0; t < tryCount; ++t) {
            const DeviceTry& d = tries[t];
            const uint32_t key = d.Device->Key();
            {
                auto [state, isNew] = stationDevices[size_t(si)].try_emplace(key);
                // The station's units are counted just below, so the count made inside CountDevice
                // is dropped here.
                long ignored = 0;
                CountDevice(st.Devices, state->second, isNew, d.Class, ignored);
                if (d.Class == OutcomeClass::Done) ++st.Units;
            }
            {
                auto [state, isNew] = lineDevices.try_emplace(key);
                // Remembered before CountDevice may change it: the step from undecided to decided
                // happens once for a device, and so it enters the losses at most once.
                const bool decided = state->second.Decided;
                CountDevice(f.Line.Devices, state->second, isNew, d.Class, f.Line.Units);
                if (!decided && state->second.Decided && d.Class != OutcomeClass::Done)
                    loss(d.Class, d.Outcome, *d.Cause, *d.LineText);
                // Kept while no result has come; after the loop it names the reason for a device
                // that never got one.
                if (!state->second.Decided) state->second.LastOutcome = d.Outcome;
            }
            if (d.Class == OutcomeClass::Done) ++done;

            // A unit is followed from its first failure on.
            const bool failedHere = d.Class == OutcomeClass::Failed;
            auto u = units.find(key);
            if (u == units.end()) {
                // A device that has not failed so far is not followed, so its earlier successes
                // leave no trace among the failed units.
                if (!failedHere) continue;
                u = units.try_emplace(key).first;
                unitOrder.push_back(key);
                u->second.Unit.Device = *d.Device;
            }
            UnitState& unit = u->second;
            // A repeat says nothing new about the unit, so the class before it stands.
            if (d.Class != OutcomeClass::Repeated) unit.Last = d.Class;
            // A scan names the unit on the line, not the device behind its bridge.
            if (t == 0 && !a->UnitSerial.empty()) unit.Unit.UnitSerial = a->UnitSerial;
            if (failedHere) {
                unit.Failed = true;
                ++unit.Unit.Failures;
                unit.Unit.LastOutcome = d.Outcome;
                unit.Unit.LastOutcomeText = OutcomeWords(d.Outcome, *d.LineText);
                unit.Unit.LastCause = *d.Cause;
                unit.Unit.LastFailureMs = a->EndedMs;
                // A station is listed once, however often the unit failed there. The index stays
                // right to the end, because the stations themselves are never reordered.
                if (std::find(unit.FailedAt.begin(), unit.FailedAt.end(), si) == unit.FailedAt.end())
                    unit.FailedAt.push_back(si);
            }
        }
        // Both devices of a bridged attempt can count, so one attempt may add two units to its
        // hour.
        hours.Count(a->StartedMs, a->EndedMs, done);
    }
    // A device without a result, by its last stop or repeat.
    for (const auto& [key, state] : lineDevices)
        if (!state.Decided) loss(OutcomeClassOf(state.LastOutcome), state.LastOutcome, "", "");

    // The span and its hours, none after now; the attempts outside them are named.
    const bool untilNow = bounds.HasUntil && bounds.UntilMs > bounds.NowMs;
    const int64_t hoursUntil = untilNow ? bounds.NowMs : bounds.UntilMs;
    const HourSpan span = HourSpan::Of(hours, bounds.HasSince, bounds.SinceMs, bounds.HasUntil, hoursUntil);
    // With both bounds given there is a span to show even when no attempt falls into it.
    if (span.HasAttempts || (bounds.HasSince && bounds.HasUntil)) {
        f.HasSpan = true;
        f.FromMs = bounds.HasSince ? bounds.SinceMs : span.FirstEndedMs;
        // The bound is shown as it was asked for, even if it lies after now; only the hours and
        // the rate stop at now.
        f.ToMs = bounds.HasUntil ? bounds.UntilMs : span.LastEndedMs;
    }
    f.Hours = span.Hours;
    f.HourUnits = span.Units;
    // The rate's time: from --since (else the first attempt's start) to
    // --until or now, whichever is earlier (else the last attempt's end).
    if (!f.Hours.empty()) {
        f.RateFromMs = bounds.HasSince ? bounds.SinceMs : span.FirstStartedMs;
        f.RateToMs = bounds.HasUntil ? hoursUntil : span.LastEndedMs;
        // An attempt that ended after the bound, or on the next line started before it, widens the
        // rate's time, so that its units are not divided by too short a time.
        if (span.HasAttempts) f.RateToMs = std::max(f.RateToMs, span.LastEndedMs);
        if (span.HasAttempts) f.RateFromMs = std::min(f.RateFromMs, span.FirstStartedMs);
        const int64_t passed = f.RateToMs - f.RateFromMs;
        // 30 units in 1800000 ms give 60 per hour. With no time passed the rate keeps its initial
        // value instead of dividing by zero.
        if (passed > 0) f.UnitsPerHour = double(f.HourUnits) * 3600000.0 / double(passed);
        // An hour the rate's time covers only in part (the first and the
        // last, mostly) says how many of its minutes it covers.
        for (size_t i = 0; i < f.Hours.size(); ++i) {
            HourCount& h = f.Hours[i];
            const int64_t end = i + 1 < f.Hours.size() ? f.Hours[i + 1].StartMs : h.StartMs + 3600000;
            // The part of the hour that the rate's time covers: from 10:20 on, the hour of 10:00
            // has 40 minutes and is partial.
            const int64_t from = std::max(h.StartMs, f.RateFromMs), to = std::min(end, f.RateToMs);
            h.Partial = from > h.StartMs || to < end;
            h.Minutes = int(to > from ? MinutesOf(to - from) : 0);
        }
    }
    for (const Attempt* a : attempts)
        if (!span.Holds(a->EndedMs)) f.LeftOut.push_back(OutsideHours{a->Source, a->Line, a->EndedMs});

    // Stations in the order of their names; the failed units point at them.
    std::vector<int> order(stations.size());
    // Indexes are sorted instead of the stations, because FailedAt and stationCycles refer to the
    // stations by their first places.
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int x, int y) {
        const StationFigures &a = stations[size_t(x)], &b = stations[size_t(y)];
        if (a.Host != b.Host) return NaturalLess(a.Host, b.Host);
        return NaturalLess(a.Station, b.Station);
    });
    auto finish = [&](StationFigures& s) {
        // Must come first: it sets Worked, which the yield on the next line divides by.
        Finish(s.Devices);
        const double fpy = FirstPassYield(s);
        // Without a target or without a yield, both shown by a negative number, a station is not
        // below target.
        s.BelowTarget = targetFpy >= 0 && fpy >= 0 && fpy < targetFpy;
    };
    for (const int i : order) {
        stations[size_t(i)].Cycle = CycleOf(stationCycles[size_t(i)]);
        finish(stations[size_t(i)]);
        // A copy; `stations` is still needed in its first order for the names of the failed units.
        f.Stations.push_back(stations[size_t(i)]);
    }
    f.Line.Cycle = CycleOf(lineCycles);
    finish(f.Line);
    f.Histogram = histogram.Bins();
    f.HostCount = int(hosts.size());
    for (auto* names : {&f.Hosts, &f.Labels, &f.Operators, &f.Lots, &f.WorkOrders}) MostFirst(*names);

    // The map hands the kinds over by outcome and then cause, and the stable sort keeps that order
    // among equal counts.
    for (auto& [key, kind] : kinds) f.Pareto.push_back(kind);
    std::stable_sort(f.Pareto.begin(), f.Pareto.end(),
                     [](const FailureKind& a, const FailureKind& b) { return a.Count > b.Count; });
    long running = 0;
    for (FailureKind& k : f.Pareto) {
        // Needs the sorted order: counts of 6, 3 and 1 give shares of 60, 30 and 10 percent and
        // running shares of 60, 90 and 100.
        running += k.Count;
        k.SharePercent = Percent(k.Count, f.Failures);
        k.CumulativePercent = Percent(running, f.Failures);
    }

    // Failures first (they are the yield's loss), then the devices kept
    // out of the yields; each part most devices first.
    for (auto& [key, kind] : losses) f.Losses.push_back(kind);
    std::stable_sort(f.Losses.begin(), f.Losses.end(), [](const LossKind& a, const LossKind& b) {
        if (a.InYield() != b.InYield()) return a.InYield();
        return a.Devices > b.Devices;
    });
    // Each device that was no first pass is in the losses exactly once, by its first result or by
    // its last stop or repeat, so the running share ends at 100 percent.
    const long notFirst = f.Line.Devices.Devices - f.Line.Devices.FirstPass;
    running = 0;
    for (LossKind& k : f.Losses) {
        running += k.Devices;
        k.SharePercent = Percent(k.Devices, notFirst);
        k.CumulativePercent = Percent(running, notFirst);
    }

    for (const uint32_t key : unitOrder) {
        UnitState& u = units[key];
        if (!u.Failed) continue;
        for (const int si : u.FailedAt) {
            if (!u.Unit.Stations.empty()) u.Unit.Stations += ", ";
            // Looked up in the unsorted vector that the indexes were made for; f.Stations has
            // another order and would give wrong names.
            u.Unit.Stations += StationShortName(stations[size_t(si)]);
        }
        u.Unit.FinalClass = u.Last;
        f.FailedUnits.push_back(u.Unit);
    }
    // Units still failing come first, and in either part the one whose last failure is oldest
    // leads; equal times keep the order of first failure.
    std::stable_sort(f.FailedUnits.begin(), f.FailedUnits.end(), [&](const FailedUnit& a, const FailedUnit& b) {
        if (StillFailing(a) != StillFailing(b)) return StillFailing(a);
        return a.LastFailureMs < b.LastFailureMs;
    });
    return f;
}
