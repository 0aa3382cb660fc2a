// Computing the figures in one pass over the attempts in order of their end.
#include "report/figures.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace {
// What is known of one device at one station, or on the whole line.
struct DeviceState {
    bool Decided = false;  // its first attempt that was no silent repeat has come
    bool Done = false;
};

struct UnitState {
    FailedUnit Unit;
    bool Failed = false;
    OutcomeClass Last = OutcomeClass::Failed;
    std::vector<int> FailedAt;  // station indexes, in order
};

// One device that an attempt worked on: the unit on the line, or the device
// behind its bridge.
struct DeviceTry {
    const DeviceRef* Device;
    OutcomeClass Class;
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
            const size_t za = na.find_first_not_of('0'), zb = nb.find_first_not_of('0');
            const std::string_view ta = za == std::string_view::npos ? "" : na.substr(za);
            const std::string_view tb = zb == std::string_view::npos ? "" : nb.substr(zb);
            if (ta.size() != tb.size()) return ta.size() < tb.size();
            if (ta != tb) return ta < tb;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

// Linear between the two nearest ranks (a spreadsheet's PERCENTILE.INC).
double PercentileMs(const std::vector<int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    const double h = (double(sorted.size()) - 1) * p;
    const size_t lo = size_t(std::floor(h));
    if (lo + 1 >= sorted.size()) return double(sorted.back());
    return double(sorted[lo]) + (h - double(lo)) * double(sorted[lo + 1] - sorted[lo]);
}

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
    return ms < double(LongestCycleMs) ? int64_t(std::llround(ms)) : LongestCycleMs;
}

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
    if (!IsKnownOutcome(outcome) && !lineText.empty()) return lineText;
    return OutcomeText(outcome);
}
}  // namespace

double Percent(long part, long whole) { return whole > 0 ? 100.0 * double(part) / double(whole) : -1; }

std::string StationShortName(const StationFigures& s) {
    if (!s.Label.empty()) return s.Label;
    const std::string& name = s.Station;
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // udev's by-id name of a USB serial adapter, usb-VENDOR_MODEL_SERIAL-ifNN-portN:
    // the serial number is what tells two adapters of one kind apart.
    const size_t underscore = base.rfind('_'), interface = base.rfind("-if");
    if (name.rfind("/dev/serial/by-id/", 0) == 0 && underscore != std::string::npos &&
        interface != std::string::npos && interface > underscore + 1)
        return base.substr(underscore + 1, interface - underscore - 1);
    return base;
}

std::string CauseShown(const std::string& cause) { return cause.empty() ? "-" : cause; }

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

Figures ComputeFigures(const std::vector<const Attempt*>& attempts, bool hasSince, int64_t sinceMs, bool hasUntil,
                       int64_t untilMs) {
    Figures f;
    f.Attempts = long(attempts.size());

    std::unordered_map<StationKey, int, StationKeyHash> stationIndex;
    std::vector<StationFigures> stations;
    std::vector<std::vector<int64_t>> stationCycles;
    std::vector<int64_t> lineCycles;
    std::vector<std::unordered_map<uint32_t, DeviceState>> stationDevices;
    std::unordered_map<uint32_t, DeviceState> lineDevices;
    std::unordered_map<uint32_t, UnitState> units;
    std::vector<uint32_t> unitOrder;
    std::map<std::pair<int, std::string>, FailureKind> kinds;
    HourCounts hours;
    CycleHistogram histogram;
    std::vector<std::string> hosts;
    lineDevices.reserve(attempts.size());

    for (const Attempt* a : attempts) {
        auto [it, added] = stationIndex.try_emplace(StationKey{a->Host, a->Station}, int(stations.size()));
        if (added) {
            stations.emplace_back();
            stations.back().Host = a->Host;
            stations.back().Station = a->Station;
            stationCycles.emplace_back();
            stationDevices.emplace_back();
            if (std::find(hosts.begin(), hosts.end(), a->Host) == hosts.end()) hosts.push_back(a->Host);
        }
        const int si = it->second;
        StationFigures& st = stations[size_t(si)];
        if (!a->Label.empty()) st.Label = a->Label;

        for (StationFigures* s : {&st, &f.Line}) {
            ++s->Attempts;
            ++s->ByClass[ClassIndex(a->Class)];
            if (!a->Device.Known) ++s->NoIdentity;
            s->Retries += a->Retries;
            if (a->Retries > 0) ++s->AttemptsWithRetries;
        }
        if (a->Class == OutcomeClass::Done) {
            const int64_t ms = Milliseconds(a->Seconds);
            stationCycles[size_t(si)].push_back(ms);
            lineCycles.push_back(ms);
            histogram.Count(ms);
        }
        long done = 0;  // device updates this attempt did

        const bool failed = a->Class == OutcomeClass::Failed || a->Class == OutcomeClass::Interrupted;
        if (failed) {
            ++f.Failures;
            FailureKind& k = kinds[{a->Outcome, a->Cause}];
            if (k.Count == 0) {
                k.Outcome = a->Outcome;
                k.OutcomeText = OutcomeWords(a->Outcome, a->OutcomeText);
                k.Cause = a->Cause;
            }
            ++k.Count;
            if (!a->Device.Known) ++f.FailedNoIdentity;
        }

        DeviceTry tries[2];
        int tryCount = 0;
        if (a->Device.Known) tries[tryCount++] = DeviceTry{&a->Device, a->Class};
        if (a->Bridged && a->BridgedDevice.Known)
            tries[tryCount++] =
                DeviceTry{&a->BridgedDevice, a->HasBridgedOutcome ? OutcomeClassOf(a->BridgedOutcome) : a->Class};
        for (int t = 0; t < tryCount; ++t) {
            const DeviceTry& d = tries[t];
            const uint32_t key = d.Device->Key();
            auto count = [&](StationFigures& s, std::unordered_map<uint32_t, DeviceState>& seen) {
                auto [state, isNew] = seen.try_emplace(key);
                if (isNew) ++s.Devices;
                if (!state->second.Decided && d.Class != OutcomeClass::Repeated) {
                    state->second.Decided = true;
                    if (d.Class == OutcomeClass::Done) ++s.FirstPass;
                }
                if (d.Class == OutcomeClass::Done) {
                    ++s.Units;
                    if (!state->second.Done) ++s.Final;
                    state->second.Done = true;
                }
            };
            count(st, stationDevices[size_t(si)]);
            count(f.Line, lineDevices);
            if (d.Class == OutcomeClass::Done) ++done;

            // A unit is followed from its first failure on.
            const bool failedHere = d.Class == OutcomeClass::Failed || d.Class == OutcomeClass::Interrupted;
            auto u = units.find(key);
            if (u == units.end()) {
                if (!failedHere) continue;
                u = units.try_emplace(key).first;
                unitOrder.push_back(key);
                u->second.Unit.Device = *d.Device;
            }
            UnitState& unit = u->second;
            if (d.Class != OutcomeClass::Repeated) unit.Last = d.Class;
            // A scan names the unit on the line, not the device behind its bridge.
            if (t == 0 && !a->UnitSerial.empty()) unit.Unit.UnitSerial = a->UnitSerial;
            if (failedHere) {
                unit.Failed = true;
                ++unit.Unit.Failures;
                // The device behind a bridge failed with its own outcome.
                const bool behind = t == 1 && a->HasBridgedOutcome;
                unit.Unit.LastOutcome = behind ? a->BridgedOutcome : a->Outcome;
                unit.Unit.LastOutcomeText = OutcomeWords(unit.Unit.LastOutcome, behind ? "" : a->OutcomeText);
                unit.Unit.LastCause = behind ? "" : a->Cause;
                unit.Unit.LastFailureMs = a->EndedMs;
                if (std::find(unit.FailedAt.begin(), unit.FailedAt.end(), si) == unit.FailedAt.end())
                    unit.FailedAt.push_back(si);
            }
        }
        hours.Count(a->EndedMs, done);
    }

    // The span and its hours; the attempts outside them are named.
    const HourSpan span = HourSpan::Of(hours, hasSince, sinceMs, hasUntil, untilMs);
    if (span.HasAttempts || (hasSince && hasUntil)) {
        f.HasSpan = true;
        f.FromMs = hasSince ? sinceMs : span.FirstEndedMs;
        f.ToMs = hasUntil ? untilMs : span.LastEndedMs;
    }
    f.Hours = span.Hours;
    f.HourUnits = span.Units;
    for (const Attempt* a : attempts)
        if (!span.Holds(a->EndedMs)) f.LeftOut.push_back(OutsideHours{a->Source, a->Line, a->EndedMs});

    // Stations in the order of their names; the failed units point at them.
    std::vector<int> order(stations.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int x, int y) {
        const StationFigures &a = stations[size_t(x)], &b = stations[size_t(y)];
        if (a.Host != b.Host) return NaturalLess(a.Host, b.Host);
        return NaturalLess(a.Station, b.Station);
    });
    for (const int i : order) {
        stations[size_t(i)].Cycle = CycleOf(stationCycles[size_t(i)]);
        f.Stations.push_back(stations[size_t(i)]);
    }
    f.Line.Cycle = CycleOf(lineCycles);
    f.Histogram = histogram.Bins();
    f.HostCount = int(hosts.size());

    for (auto& [key, kind] : kinds) f.Pareto.push_back(kind);
    std::stable_sort(f.Pareto.begin(), f.Pareto.end(),
                     [](const FailureKind& a, const FailureKind& b) { return a.Count > b.Count; });
    long running = 0;
    for (FailureKind& k : f.Pareto) {
        running += k.Count;
        k.SharePercent = Percent(k.Count, f.Failures);
        k.CumulativePercent = Percent(running, f.Failures);
    }

    for (const uint32_t key : unitOrder) {
        UnitState& u = units[key];
        if (!u.Failed) continue;
        for (const int si : u.FailedAt) {
            if (!u.Unit.Stations.empty()) u.Unit.Stations += ", ";
            u.Unit.Stations += StationShortName(stations[size_t(si)]);
        }
        u.Unit.FinalClass = u.Last;
        f.FailedUnits.push_back(u.Unit);
    }
    auto stillFailing = [](const FailedUnit& u) {
        return u.FinalClass != OutcomeClass::Done && u.FinalClass != OutcomeClass::UpToDate;
    };
    std::stable_sort(f.FailedUnits.begin(), f.FailedUnits.end(), [&](const FailedUnit& a, const FailedUnit& b) {
        if (stillFailing(a) != stillFailing(b)) return stillFailing(a);
        return a.LastFailureMs < b.LastFailureMs;
    });
    return f;
}
