// What a station's own event lines say of it now (no adapter, restarted,
// port refused, stopped) and since when, from the report's reading of the
// events (report/station_events.h) over the shift.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "report/station_events.h"

struct StationHold {
    std::string What;  // as the page shows it: "no adapter", "restarted", "port refused", "stopped"
    int64_t SinceMs = 0;
};

// What still holds of station `station` of `host`: its latest event, where
// it says the station needs someone and no attempt of it ended since
// (`lastEndedMs`); and station mode's own stop on the host, unless it
// started again.
std::vector<StationHold> StationHoldsOf(const std::vector<StationEvents>& events, const std::string& host,
                                        const std::string& station, int64_t lastEndedMs);
