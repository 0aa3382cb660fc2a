// An event line's facts, kept.
#include "report/station_event.h"

namespace {
// A fact that is absent and one that is empty both become "".
std::string Kept(const TextFact& text) { return text ? std::string(*text) : std::string(); }
}  // namespace

void TakeEvent(const RecordFacts& f, StationEvent& e) {
    // Clears whatever a reused `e` held. Source and Line go back to 0 as well, so a caller must
    // set them after this call.
    e = StationEvent{};
    e.Host = Kept(f.Host);
    e.Station = std::string(f.Station);
    e.Label = Kept(f.Label);
    e.TimeMs = f.Event.TimeMs;
    e.Event = std::string(f.Event.Event);
    e.How = Kept(f.Event.How);
    e.Signal = Kept(f.Event.Signal);
    e.Text = Kept(f.Event.Text);
    e.Status = f.Event.Status;
    e.Stations = f.Event.Stations;
    e.LimitSeconds = f.Event.LimitSeconds;
    e.Seconds = f.Event.Seconds;
    e.Simulated = f.Simulated;
}
