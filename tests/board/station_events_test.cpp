// What the page says a station's events hold now.
#include "board/station_events.h"

#include <gtest/gtest.h>

namespace {
StationEvent At(const char* event, int64_t ms) {
    StationEvent e;
    e.Event = event;
    e.TimeMs = ms;
    return e;
}

StationEvents Of(const char* host, const char* station, std::vector<StationEvent> events) {
    StationEvents s;
    s.Host = host;
    s.Station = station;
    s.Events = std::move(events);
    return s;
}
}  // namespace

// A station's latest event holds where it needs someone and no attempt of
// the station ended since; station mode's stop holds for each station of
// its host until it starts again.
TEST(BoardStationEvents, TheLatestEventHoldsUntilAnAttemptEndsAfterIt) {
    const std::vector<StationEvents> events = {
        Of("pc1", "", {At("started", 100), At("stopped", 900)}),
        Of("pc1", "bench-1", {At("adapter_missing", 200)}),
        Of("pc1", "bench-2", {At("adapter_missing", 200), At("adapter_back", 300)}),
        Of("pc1", "bench-3", {At("station_ended", 400)}),
        Of("pc1", "bench-4", {At("port_refused", 500)}),
        Of("pc2", "", {At("stopped", 600), At("started", 700)}),
        Of("pc2", "bench-1", {At("station_not_started", 650)}),
    };
    const struct {
        const char* Host;
        const char* Station;
        int64_t LastEndedMs;
        std::vector<std::pair<std::string, int64_t>> Holds;
    } cases[] = {
        {"pc1", "bench-1", 150, {{"no adapter", 200}, {"stopped", 900}}},
        {"pc1", "bench-1", 950, {}},                // attempts ended after both
        {"pc1", "bench-2", 0, {{"stopped", 900}}},  // its adapter came back
        {"pc1", "bench-3", 0, {{"restarted", 400}, {"stopped", 900}}},
        {"pc1", "bench-3", 450, {{"stopped", 900}}},
        {"pc1", "bench-4", 0, {{"port refused", 500}, {"stopped", 900}}},
        {"pc2", "bench-1", 0, {{"restarted", 650}}},  // station mode started again
        {"pc3", "bench-1", 0, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, int64_t>> got;
        for (const StationHold& h : StationHoldsOf(events, c.Host, c.Station, c.LastEndedMs))
            got.emplace_back(h.What, h.SinceMs);
        EXPECT_EQ(got, c.Holds) << c.Host << " " << c.Station << " " << c.LastEndedMs;
    }
}
