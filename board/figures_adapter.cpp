// The report's figures over the shift so far, as the board shows them.
#include "board/figures_adapter.h"

#include <algorithm>
#include <map>
#include <utility>

#include "report/figures.h"
#include "record/outcomes.h"
#include "report/filters.h"

namespace {
constexpr int64_t HourMs = 3600 * 1000;
}

BoardFigures FiguresForBoard(const RecordSet& set, int64_t fromMs, int64_t toMs, int64_t nowMs) {
    Filters span;
    span.HasSince = span.HasUntil = true;
    span.SinceMs = fromMs;
    span.UntilMs = std::min(toMs, nowMs + 1);
    const std::vector<const Attempt*> chosen = SelectAttempts(set, span);
    const Figures f = ComputeFigures(chosen, true, span.SinceMs, true, span.UntilMs);

    BoardFigures b;
    b.Attempts = f.Attempts;
    b.Units = f.Line.Units;
    b.Devices = f.Line.Devices;
    b.FirstPass = f.Line.FirstPass;
    b.FpyPercent = Percent(f.Line.FirstPass, f.Line.Devices);
    const int64_t passed = std::max<int64_t>(std::min(nowMs, toMs) - fromMs, 1);
    b.UnitsPerHour = double(b.Units) * double(HourMs) / double(passed);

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
        st.Devices = s.Devices;
        st.FirstPass = s.FirstPass;
        st.FpyPercent = Percent(s.FirstPass, s.Devices);
        if (auto it = last.find({s.Host, s.Station}); it != last.end()) {
            const Attempt& a = *it->second;
            st.LastEndedMs = a.EndedMs;
            st.LastOutcome = a.Outcome;
            st.LastOutcomeText =
                IsKnownOutcome(a.Outcome) || a.OutcomeText.empty() ? OutcomeText(a.Outcome) : a.OutcomeText;
            st.LastCause = a.Cause;
            st.LastClass = a.Class;
        }
        b.Stations.push_back(std::move(st));
    }
    for (const FailureKind& k : f.Pareto) {
        if (int(b.Losses.size()) == MaxLosses) break;
        b.Losses.push_back({k.OutcomeText, k.Cause, k.Count, k.SharePercent});
    }
    std::vector<const FailedUnit*> failed;
    for (const FailedUnit& u : f.FailedUnits) failed.push_back(&u);
    std::stable_sort(failed.begin(), failed.end(),
                     [](const FailedUnit* x, const FailedUnit* y) { return x->LastFailureMs > y->LastFailureMs; });
    for (const FailedUnit* u : failed) {
        if (int(b.Failures.size()) == MaxFailures) break;
        b.Failures.push_back({u->Device.Known ? u->Device.IdText : std::string("no identity read"), u->Stations,
                              u->LastOutcomeText, u->LastCause, u->LastFailureMs,
                              u->FinalClass != OutcomeClass::Done});
    }
    return b;
}
