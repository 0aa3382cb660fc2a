// The supervisor's output beside its stations' rows.
#include "cli/station/supervisor_overview.h"

#include "cli/terminal/terminal.h"

void Notice(Supervisor& sv, const std::string& text) {
    for (int i = 0; i < sv.StationCount; ++i) sv.Views[i] = sv.Stations[i].View;
    OverviewNotice(sv.Views, sv.StationCount, text);
}

void Redraw(Supervisor& sv, bool all) {
    for (int i = 0; i < sv.StationCount; ++i) sv.Views[i] = sv.Stations[i].View;
    DrawOverview(sv.Views, sv.StationCount, all);
    sv.Dirty = false;
}

void Print(const std::string& text) {
    if (!text.empty()) WriteOut(text);
}

void RedrawResized(Supervisor& sv) {
    for (int i = 0; i < sv.StationCount; ++i) sv.Views[i] = sv.Stations[i].View;
    OverviewResized(sv.Views, sv.StationCount);
    sv.Dirty = false;
}
