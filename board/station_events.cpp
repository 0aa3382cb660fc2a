// A station's events: none are kept in the database yet.
#include "board/station_events.h"

std::vector<StationEvent> StationEventsOf(const std::string&, const std::string&) { return {}; }
