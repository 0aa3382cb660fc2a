// The report's figures over the shift, as the board shows them.
#include "board/figures_adapter.h"

#include <algorithm>
#include <map>
#include <utility>

#include "report/filters.h"

BoardFigures FiguresForBoard(const RecordSet& set, int64_t fromMs, int64_t toMs, int64_t nowMs, double targetFpy) {
    Filters span;
    span.HasSince = span.HasUntil = true;
    span.SinceMs = fromMs;
    span.UntilMs = toMs;
    const std::vector<const Attempt*> chosen = SelectAttempts(set, span);
    const ReportSpan bounds{.HasSince = true, .HasUntil = true, .SinceMs = fromMs, .UntilMs = toMs, .NowMs = nowMs};
    const Figures f = ComputeFigures(chosen, bounds, targetFpy);

    BoardFigures b;
    b.Attempts = f.Attempts;
    b.Units = f.Line.Units;
    b.FailedAttempts = f.Failures;
    b.Stops = f.Stops;
    b.Devices = f.Line.Devices;
    b.FpyPercent = FirstPassYield(f.Line);
    b.BelowTarget = f.Line.BelowTarget;
    b.TargetFpy = f.TargetFpy;
    b.UnitsPerHour = f.UnitsPerHour;
    b.RateFromMs = f.RateFromMs;
    b.RateToMs = f.RateToMs;
    b.Events = EventsByStation(set, span, nowMs);

    // The last attempt of each station: the chosen are in the order of their end.
    std::map<std::pair<std::string, std::string>, const Attempt*> last;
    for (const Attempt* a : chosen) last[{a->Host, a->Station}] = a;
    for (const StationFigures& s : f.Stations) {
        BoardStation st;
        st.Name = StationShortName(s);
        st.Host = s.Host;
        st.Station = s.Station;
        st.Attempts = s.Attempts;
        st.Units = s.Units;
        st.FailedAttempts = s.Failed();
        st.Stops = s.Stops();
        st.Devices = s.Devices;
        st.FpyPercent = FirstPassYield(s);
        st.BelowTarget = s.BelowTarget;
        if (auto it = last.find({s.Host, s.Station}); it != last.end()) {
            const Attempt& a = *it->second;
            st.LastEndedMs = a.EndedMs;
            st.LastOutcome = a.Outcome;
            st.LastWords = OutcomeWordsShown(a.Outcome, a.OutcomeText, a.Cause);
            st.LastClass = a.Class;
        }
        b.Stations.push_back(std::move(st));
    }
    for (const LossKind& k : f.Losses) {
        if (int(b.Losses.size()) == MaxLosses) break;
        b.Losses.push_back({k.Words, k.Devices, k.SharePercent, k.InYield()});
    }
    // The report lists those still failing first; a board, what just failed.
    std::vector<const FailedUnit*> failed;
    for (const FailedUnit& u : f.FailedUnits) failed.push_back(&u);
    std::stable_sort(failed.begin(), failed.end(),
                     [](const FailedUnit* x, const FailedUnit* y) { return x->LastFailureMs > y->LastFailureMs; });
    for (const FailedUnit* u : failed) {
        if (int(b.Failures.size()) == MaxFailures) break;
        b.Failures.push_back({u->Device.IdText, u->Stations,
                              OutcomeWordsShown(u->LastOutcome, u->LastOutcomeText, u->LastCause), u->LastFailureMs,
                              StillFailing(*u)});
    }
    return b;
}
