// The report's filters.
#include "report/filters.h"

#include <algorithm>

namespace {
bool OneOf(const std::vector<std::string>& names, const std::string& value) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

// An unknown device matches no filter, whichever kind it is. Numbers are compared as the packed
// key, a text only when it is identical to the device's id text.
bool Matches(const Filters::Device& d, const DeviceRef& r) {
    if (!r.Known) return false;
    return d.ByNumbers ? r.Key() == d.Key : r.IdText == d.IdText;
}

bool OnDevice(const std::vector<Filters::Device>& devices, const Attempt& a) {
    for (const Filters::Device& d : devices)
        if (Matches(d, a.Device) || (a.Bridged && Matches(d, a.BridgedDevice))) return true;
    return false;
}

// Digits only and at most five of them, so std::stoul can neither throw nor overflow. 70000 gets
// that far and is refused by the last check, which keeps each number within 16 bits.
bool Number(const std::string& s, uint32_t& v) {
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    v = uint32_t(std::stoul(s));
    return v <= 65535;
}
}  // namespace

bool ParseDeviceFilter(const std::string& text, Filters::Device& d) {
    const size_t colon = text.find(':');
    uint32_t n1 = 0, n2 = 0;
    // "2024:7" packs to 2024 * 65536 + 7 = 132644871. An id text also has a colon, but its "("
    // makes Number refuse the first part, so it falls through to the text form.
    if (colon != std::string::npos && Number(text.substr(0, colon), n1) && Number(text.substr(colon + 1), n2)) {
        d = Filters::Device{true, n1 << 16 | n2, {}};
        return true;
    }
    // The pane's ID line: "(02024:00007) H:1A01 B:0207 S:0212".
    if (text.size() < 13 || text[0] != '(' || text.find(')') == std::string::npos) return false;
    d = Filters::Device{false, 0, text};
    return true;
}

bool Passes(const Attempt& a, const Filters& f) {
    if (f.HasSince && a.EndedMs < f.SinceMs) return false;
    // The upper bound is exclusive, so an attempt ending exactly where one span stops and the next
    // starts is in the second only.
    if (f.HasUntil && a.EndedMs >= f.UntilMs) return false;
    if (!f.Hosts.empty() && !OneOf(f.Hosts, a.Host)) return false;
    if (!f.Stations.empty() && !OneOf(f.Stations, a.Station) && (a.Label.empty() || !OneOf(f.Stations, a.Label)))
        return false;
    if (!f.Lots.empty() && !OneOf(f.Lots, a.Lot)) return false;
    if (!f.Operators.empty() && !OneOf(f.Operators, a.Operator)) return false;
    if (!f.WorkOrders.empty() && !OneOf(f.WorkOrders, a.WorkOrder)) return false;
    if (!f.Devices.empty() && !OnDevice(f.Devices, a)) return false;
    // An attempt without a scan has no serial to match, not an empty one.
    if (!f.Units.empty() && (a.UnitSerial.empty() || !OneOf(f.Units, a.UnitSerial))) return false;
    return true;
}

std::vector<const Attempt*> SelectAttempts(const RecordSet& set, const Filters& f, long* simulated) {
    std::vector<const Attempt*> chosen;
    chosen.reserve(set.Attempts.size());
    long simulatedPassed = 0;
    for (const Attempt& a : set.Attempts) {
        if (!Passes(a, f)) continue;
        if (a.Simulated) ++simulatedPassed;
        // The pointers lead into `set.Attempts`, so the set must outlive the result and its vector
        // must not grow meanwhile.
        if (!a.Simulated || f.IncludeSimulated) chosen.push_back(&a);
    }
    if (simulated) *simulated = simulatedPassed;
    // Stable, so attempts with equal end and start keep their order in the set.
    std::stable_sort(chosen.begin(), chosen.end(), [](const Attempt* x, const Attempt* y) {
        if (x->EndedMs != y->EndedMs) return x->EndedMs < y->EndedMs;
        return x->StartedMs < y->StartedMs;
    });
    return chosen;
}
