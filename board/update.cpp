// The page's update in JSON, through nlohmann::json.
#include "board/update.h"

#include <nlohmann/json.hpp>

#include "board/station_events.h"
#include "report/figures.h"
#include "report/times.h"

namespace {
using nlohmann::json;

// A share in percent, or null when there is nothing to share.
json Share(double percent) { return percent < 0 ? json(nullptr) : json(percent); }

json Clock(int64_t ms) { return LocalTimeText(ms, "%H:%M:%S"); }

// Devices by their first result, as the report counts them.
json DeviceCounts(const FirstResults& d) {
    return {{"devices", d.Devices},
            {"worked", d.Worked},
            {"first_pass", d.FirstPass},
            {"failed_first", d.FirstFailed},
            {"up_to_date", d.UpToDate},
            {"not_in_catalogue", d.NotInCatalogue},
            {"no_result", d.NoResult}};
}
}  // namespace

std::string UpdateJson(const BoardFigures& figures, const BoardStatus& status) {
    json u;
    u["shift"] = {{"name", status.Shift.Name},
                  {"from", status.Shift.FromMs},
                  {"to", status.Shift.ToMs},
                  {"from_text", LocalTimeText(status.Shift.FromMs, "%Y-%m-%d %H:%M")},
                  {"to_text", LocalTimeText(status.Shift.ToMs, "%H:%M")}};
    u["now"] = status.NowMs;
    u["read_at"] = status.HasRead ? json(status.ReadMs) : json(nullptr);
    u["read_at_text"] = status.HasRead ? Clock(status.ReadMs) : json(nullptr);
    u["stale_since"] = status.Stale ? json(status.StaleSinceMs) : json(nullptr);
    u["stale_since_text"] = status.Stale ? Clock(status.StaleSinceMs) : json(nullptr);
    u["problem"] = status.Problem;
    u["target_fpy"] = Share(figures.TargetFpy);
    const bool rate = figures.UnitsPerHour >= 0;
    u["line"] = {{"attempts", figures.Attempts},
                 {"units", figures.Units},
                 {"failed_attempts", figures.FailedAttempts},
                 {"stops", figures.Stops},
                 {"devices", DeviceCounts(figures.Devices)},
                 {"fpy", Share(figures.FpyPercent)},
                 {"below_target", figures.BelowTarget},
                 {"units_per_hour", rate ? json(figures.UnitsPerHour) : json(nullptr)},
                 {"rate_ms", rate ? json(figures.RateToMs - figures.RateFromMs) : json(nullptr)}};
    json stations = json::array();
    for (const BoardStation& s : figures.Stations) {
        json events = json::array();
        for (const StationHold& e : StationHoldsOf(figures.Events, s.Host, s.Station, s.LastEndedMs))
            events.push_back({{"what", e.What}, {"since", e.SinceMs}});
        stations.push_back({{"name", s.Name},
                            {"host", s.Host},
                            {"station", s.Station},
                            {"attempts", s.Attempts},
                            {"units", s.Units},
                            {"failed_attempts", s.FailedAttempts},
                            {"stops", s.Stops},
                            {"devices", DeviceCounts(s.Devices)},
                            {"fpy", Share(s.FpyPercent)},
                            {"below_target", s.BelowTarget},
                            {"last_at", s.LastEndedMs},
                            {"last_at_text", Clock(s.LastEndedMs)},
                            {"last_outcome", s.LastOutcome},
                            {"last_words", s.LastWords},
                            {"last_class", ClassShown(s.LastClass)},
                            {"events", events}});
    }
    u["stations"] = stations;
    json losses = json::array();
    for (const BoardLoss& l : figures.Losses)
        losses.push_back({{"words", l.Words}, {"devices", l.Devices}, {"share", l.SharePercent}, {"in_yield", l.InYield}});
    u["losses"] = losses;
    json failures = json::array();
    for (const BoardFailure& f : figures.Failures)
        failures.push_back({{"unit", f.Unit},
                            {"stations", f.Stations},
                            {"words", f.Words},
                            {"at", f.AtMs},
                            {"at_text", Clock(f.AtMs)},
                            {"still_failing", f.StillFailing}});
    u["failures"] = failures;
    // A record's text need not be UTF-8; the page gets it with U+FFFD.
    return u.dump(-1, ' ', false, json::error_handler_t::replace);
}
