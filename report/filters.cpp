// The report's filters.
#include "report/filters.h"

#include <algorithm>

namespace {
bool OneOf(const std::vector<std::string>& names, const std::string& value) {
    return std::find(names.begin(), names.end(), value) != names.end();
}
}  // namespace

bool Passes(const Attempt& a, const Filters& f) {
    if (f.HasSince && a.EndedMs < f.SinceMs) return false;
    if (f.HasUntil && a.EndedMs >= f.UntilMs) return false;
    if (!f.Hosts.empty() && !OneOf(f.Hosts, a.Host)) return false;
    if (!f.Stations.empty() && !OneOf(f.Stations, a.Station) && (a.Label.empty() || !OneOf(f.Stations, a.Label)))
        return false;
    if (!f.Lots.empty() && !OneOf(f.Lots, a.Lot)) return false;
    // An attempt without a scan has no serial to match, not an empty one.
    if (!f.Units.empty() && (a.UnitSerial.empty() || !OneOf(f.Units, a.UnitSerial))) return false;
    return true;
}

std::vector<const Attempt*> SelectAttempts(const RecordSet& set, const Filters& f) {
    std::vector<const Attempt*> chosen;
    chosen.reserve(set.Attempts.size());
    for (const Attempt& a : set.Attempts)
        if (Passes(a, f)) chosen.push_back(&a);
    std::stable_sort(chosen.begin(), chosen.end(), [](const Attempt* x, const Attempt* y) {
        if (x->EndedMs != y->EndedMs) return x->EndedMs < y->EndedMs;
        return x->StartedMs < y->StartedMs;
    });
    return chosen;
}
