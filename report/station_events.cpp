// Station mode's events grouped by station within the span, the time
// without an adapter, and their words.
#include "report/station_events.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>

#include "report/presentation.h"
#include "report/times.h"

namespace {
bool OneOf(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The start belongs to the span and the end does not, so an event on the border of two adjoining
// spans is counted in one of them.
bool InSpan(const StationEvent& e, const Filters& f) {
    if (f.HasSince && e.TimeMs < f.SinceMs) return false;
    if (f.HasUntil && e.TimeMs >= f.UntilMs) return false;
    return true;
}

// Station mode's own events pass a station filter: they are every station's.
bool OfChosen(const StationEvent& e, const Filters& f) {
    if (e.Simulated && !f.IncludeSimulated) return false;
    if (!f.Hosts.empty() && !OneOf(f.Hosts, e.Host)) return false;
    // A filter's name may be the station or its label. The label is that of the event itself, so
    // an event without one passes by its station alone.
    if (!f.Stations.empty() && !e.Station.empty() && !OneOf(f.Stations, e.Station) &&
        (e.Label.empty() || !OneOf(f.Stations, e.Label)))
        return false;
    return true;
}

// 100 to 400 within a span of 200 to 300 gives 100; ranges that do not meet give 0 rather than a
// negative time. An open start of INT64_MIN is replaced by `from` through max before the
// subtraction, so it does not overflow.
int64_t Overlap(int64_t from, int64_t to, int64_t spanFrom, int64_t spanTo) {
    const int64_t a = std::max(from, spanFrom), b = std::min(to, spanTo);
    return b > a ? b - a : 0;
}
}  // namespace

std::vector<StationEvents> EventsByStation(const RecordSet& set, const Filters& only, int64_t nowMs) {
    const std::vector<StationEvent>& events = set.Events;
    // Taken over the whole set, before any filter: the input may show that time went on after the
    // chosen stations' last event.
    int64_t last = INT64_MIN;
    for (const Attempt& a : set.Attempts) last = std::max(last, a.EndedMs);
    for (const StationEvent& e : events) last = std::max(last, e.TimeMs);
    const int64_t fromMs = only.HasSince ? only.SinceMs : INT64_MIN;
    // A span that ends in the future is cut at `nowMs`, so that time still to come is not counted
    // as time without an adapter.
    const int64_t toMs = only.HasUntil ? std::min(only.UntilMs, nowMs) : last;
    // Every event of the chosen stations, in order of time: the state at
    // the span's start comes from the events before it.
    std::vector<const StationEvent*> chosen;
    // These point into set.Events, which must stay unchanged while they are used.
    for (const StationEvent& e : events)
        if (OfChosen(e, only)) chosen.push_back(&e);
    // Stable, so that events of the same millisecond keep the order in which the set holds them.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const StationEvent* a, const StationEvent* b) { return a->TimeMs < b->TimeMs; });
    // The key's order is the order of the result: by host, and within it the empty station of
    // station mode before the named ones.
    std::map<std::tuple<std::string, std::string>, StationEvents> by;
    std::map<std::tuple<std::string, std::string>, int64_t> missingSince;  // stations without an adapter
    for (const StationEvent* e : chosen) {
        const auto key = std::make_tuple(e->Host, e->Station);
        // An entry is made even for an event outside the span; the last loop drops those with
        // nothing to show. The reference stays good while other keys are added, as a map does not
        // move its elements.
        StationEvents& s = by[key];
        s.Host = e->Host;
        s.Station = e->Station;
        if (!e->Label.empty()) s.Label = e->Label;  // the latest given
        if (InSpan(*e, only)) s.Events.push_back(*e);
        if (e->Event == "adapter_missing") {
            // A repeated adapter_missing keeps the first time, so the gap is measured from its
            // real start.
            missingSince.try_emplace(key, e->TimeMs);
        } else if (e->Event == "adapter_back") {
            // An adapter_back with no known start adds nothing, as there is no moment to count
            // from.
            if (auto m = missingSince.find(key); m != missingSince.end()) {
                s.NoAdapterMs += Overlap(m->second, e->TimeMs, fromMs, toMs);
                missingSince.erase(m);
            }
        } else if (e->Event == "stopped" && e->Station.empty()) {
            // No station of the host waits for an adapter once station mode ended.
            for (auto m = missingSince.begin(); m != missingSince.end();) {
                // The map holds stations of other hosts too, and those go on waiting. The iterator
                // moves on here or through erase, not both.
                if (std::get<0>(m->first) != e->Host) {
                    ++m;
                    continue;
                }
                by[m->first].NoAdapterMs += Overlap(m->second, e->TimeMs, fromMs, toMs);
                m = missingSince.erase(m);
            }
        }
    }
    // Gaps still open after the last event run to the span's end.
    for (const auto& [key, since] : missingSince) by[key].NoAdapterMs += Overlap(since, toMs, fromMs, toMs);
    std::vector<StationEvents> out;
    // A station whose adapter was missing from before the span until after it has no event inside,
    // but its time without one still has to be shown.
    for (auto& [key, s] : by)
        if (!s.Events.empty() || s.NoAdapterMs > 0) out.push_back(std::move(s));
    return out;
}

std::string EventWords(const StationEvent& e) {
    // Leaves out the brackets when there is no detail to put in them.
    auto with = [](const std::string& what, const std::string& detail) {
        return detail.empty() ? what : what + " (" + detail + ")";
    };
    const std::string status = e.Status ? "exit status " + std::to_string(*e.Status) : "";
    if (e.Event == "started")
        return e.Stations ? "started, " + Counted(*e.Stations, "station", "stations") : "started";
    if (e.Event == "stopped") {
        // The parts present are joined by commas: "at_once", signal "SIGTERM" and status 1 give
        // "stopped: at once, SIGTERM, exit status 1". Each comma is added only when something
        // stands before it.
        std::string how = e.How == "at_once" ? "at once" : e.How;
        if (!e.Signal.empty()) how += (how.empty() ? "" : ", ") + e.Signal;
        if (!status.empty()) how += (how.empty() ? "" : ", ") + status;
        return how.empty() ? "stopped" : "stopped: " + how;
    }
    if (e.Event == "drain_begun") {
        std::string detail = e.Signal;
        if (e.LimitSeconds) detail += (detail.empty() ? "" : ", ") + std::string("at most ") +
                                      DurationText(*e.LimitSeconds * 1000);
        return with("drain begun", detail);
    }
    if (e.Event == "stopping_at_once") {
        std::string how = e.How == "second_signal" ? "a second signal" : e.How == "drain_timeout" ? "the drain's limit" : e.How;
        if (!e.Signal.empty()) how += (how.empty() ? "" : ", ") + e.Signal;
        return with("stopping at once", how);
    }
    if (e.Event == "station_ended") return with("ended", e.How) + ", started again";
    if (e.Event == "station_not_started") return with("not started", e.How);
    if (e.Event == "adapter_missing") return "adapter missing";
    // The seconds become whole milliseconds, rounded by the added half: 2.0016 s is 2001.6, and
    // 2002 after rounding.
    if (e.Event == "adapter_back")
        return e.Seconds ? "adapter back after " + DurationText(int64_t(*e.Seconds * 1000 + 0.5)) : "adapter back";
    if (e.Event == "port_refused") return "port refused";
    if (e.Event == "record_reopened") return "record reopened";
    if (e.Event == "job_changed") return "job changed";
    if (e.Event == "job_file_refused") return "job file refused";
    return e.Event;  // an event this report has no words for: its name
}

std::string EventTimeText(int64_t ms) { return HourText(ms, "%Y-%m-%d %H:%M:%S"); }

std::string EventsText(const std::vector<StationEvents>& stations, size_t columns) {
    if (stations.empty()) return "";
    long count = 0;
    for (const StationEvents& s : stations) count += long(s.Events.size());
    std::string out = "\nStation events (" + std::to_string(count) + ")\n";
    // A long line goes on below, indented, broken at a blank where there is one.
    auto line = [&](std::string text, size_t indent) {
        // Made printable before it is measured, as that can change the length.
        text = Printable(text);
        while (text.size() > columns) {
            // The search starts at `columns` itself: a blank there leaves a line of exactly that
            // width.
            size_t cut = text.rfind(' ', columns);
            // A blank within the indent is no place to break, since the rest would be no shorter
            // than before; the text is then cut at the full width. The loop relies on `columns`
            // being larger than `indent`.
            if (cut == std::string::npos || cut <= indent) cut = columns;
            out += text.substr(0, cut) + "\n";
            // The blank at the break is dropped, so that the next line starts right at its indent.
            text = std::string(indent, ' ') + text.substr(cut + (text[cut] == ' ' ? 1 : 0));
        }
        out += text + "\n";
    };
    for (const StationEvents& s : stations) {
        std::string head = "  " + EventStationName(s);
        // Station mode itself has no adapter, so its heading gives no such time.
        if (!s.Station.empty()) head += ": without an adapter " + (s.NoAdapterMs ? DurationText(s.NoAdapterMs) : "0 s");
        line(head, 6);
        // 25 is the 4 blanks, the 19 characters of the time and the 2 blanks after it, so the rest
        // of a long line stands under the words.
        for (const StationEvent& e : s.Events) line("    " + EventTimeText(e.TimeMs) + "  " + EventWords(e), 25);
    }
    return out;
}

std::string EventStationName(const StationEvents& s) {
    const std::string on = s.Host.empty() ? "" : " on " + s.Host;
    if (s.Station.empty()) return "station mode" + on;
    return (s.Label.empty() ? s.Station : s.Label + " (" + s.Station + ")") + on;
}
