// What a station's own event lines say of it (no adapter, restarted,
// stopped) and since when. The attempt rows say nothing of these: the list
// stays empty until the database keeps the record's event lines, and this
// is the one function that reads them then.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct StationEvent {
    std::string What;      // as the page shows it: "no adapter", "restarted", "stopped"
    int64_t SinceMs = 0;
};

// The events of the station `station` of `host` that still hold.
std::vector<StationEvent> StationEventsOf(const std::string& host, const std::string& station);
