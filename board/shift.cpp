// The board's shift, from report.conf's shifts by the local clock.
#include "board/shift.h"

#include <limits>

#include "report/times.h"

namespace {
// The days whose shifts are looked at around today: a shift ends at most a
// day after the day it starts, and the next start may be tomorrow's.
constexpr int LookBackDays = 2, LookAheadDays = 2;
}  // namespace

ShiftSpan CurrentShift(const std::vector<ShiftTimes>& shifts, int64_t nowMs) {
    const CivilTime today = LocalDate(nowMs);
    if (shifts.empty()) {
        const int64_t midnight = LocalMs(today), next = LocalMs(DaysOn(today, 1));
        return ShiftSpan{"", midnight, next, next};
    }
    ShiftSpan best;
    bool found = false, bestRuns = false;
    int64_t next = std::numeric_limits<int64_t>::max();
    for (int d = -LookBackDays; d <= LookAheadDays; ++d) {
        const CivilTime day = DaysOn(today, d);
        for (const ShiftTimes& s : shifts) {
            const ShiftMoments m = ShiftOnDay(s, day);
            for (const int64_t edge : {m.FromMs, m.ToMs})
                if (edge > nowMs && edge < next) next = edge;
            if (m.FromMs > nowMs) continue;
            const bool runs = nowMs < m.ToMs;
            // A running shift before any finished one; then the later start.
            if (!found || (runs && !bestRuns) || (runs == bestRuns && m.FromMs > best.FromMs)) {
                best = ShiftSpan{s.Name, m.FromMs, m.ToMs, 0};
                bestRuns = runs;
                found = true;
            }
        }
    }
    best.NextMs = next;
    return best;
}
