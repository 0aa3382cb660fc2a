// What a station's events say of it now.
#include "board/station_events.h"

#include <algorithm>

namespace {
// The words for a station's latest event where it needs someone; null otherwise.
const char* HoldOf(const std::string& event) {
    if (event == "adapter_missing") return "no adapter";
    if (event == "port_refused") return "port refused";
    if (event == "station_ended" || event == "station_not_started") return "restarted";
    return nullptr;
}
}  // namespace

std::vector<StationHold> StationHoldsOf(const std::vector<StationEvents>& events, const std::string& host,
                                        const std::string& station, int64_t lastEndedMs) {
    std::vector<StationHold> holds;
    for (const StationEvents& s : events) {
        if (s.Host != host || s.Events.empty()) continue;
        const StationEvent& latest = s.Events.back();  // in the order of their time
        if (latest.TimeMs <= lastEndedMs) continue;
        if (s.Station == station) {
            if (const char* what = HoldOf(latest.Event)) holds.push_back({what, latest.TimeMs});
        } else if (s.Station.empty() && latest.Event == "stopped") {
            holds.push_back({"stopped", latest.TimeMs});
        }
    }
    std::stable_sort(holds.begin(), holds.end(),
                     [](const StationHold& a, const StationHold& b) { return a.SinceMs < b.SinceMs; });
    return holds;
}
