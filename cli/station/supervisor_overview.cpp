// The supervisor's output beside its stations' rows.
#include "cli/station/supervisor_overview.h"

#include <sys/stat.h>
#include <unistd.h>

#include "cli/terminal/terminal.h"
#include "platform/posix/host_posix.h"
#include "record/attempt_record.h"

namespace {
// stderr is the very terminal stdout shows the overview or the log on: a
// notice there is seen once already.
bool StderrIsStdoutsTerminal() {
    struct stat out, err;
    return isatty(STDERR_FILENO) && isatty(STDOUT_FILENO) && fstat(STDOUT_FILENO, &out) == 0 &&
           fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}
}  // namespace

bool Notice(Supervisor& sv, const std::string& text) {
    for (int i = 0; i < sv.StationCount; ++i) sv.Views[i] = sv.Stations[i].View;
    OverviewNotice(sv.Views, sv.StationCount, text);
    if (StderrIsStdoutsTerminal()) return false;
    char time[UtcTextSize];
    FormatUtc(UtcNowMs(), time);
    WriteErr(std::string(time) + " " + text + "\n");
    return true;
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
