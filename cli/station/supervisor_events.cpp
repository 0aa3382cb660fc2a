// Station mode's own events, as notices.
#include "cli/station/supervisor_events.h"

#include <csignal>
#include <string>

#include "cli/station/overview.h"
#include "cli/station/supervisor_overview.h"
#include "cli/terminal/terminal.h"
#include "record/printable.h"

namespace {
std::string SignalName(int sig) {
    switch (sig) {
    case SIGINT: return "Ctrl-C (SIGINT)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "a hang-up (SIGHUP)";
    case SIGQUIT: return "SIGQUIT";
    }
    return "signal " + std::to_string(sig);
}

std::string Seconds(uint32_t ms) { return std::to_string((ms + 999) / 1000) + " s"; }
}  // namespace

void DrainBegun(Supervisor& sv, int sig) {
    Notice(sv, "zepran: " + SignalName(sig) + ": stopping after the units in progress (for at most " +
                   Seconds(sv.DrainLimitMs) + "; a second Ctrl-C or SIGTERM stops at once)");
    if (OverviewInPlace()) return;  // the rows say which stations finish
    for (int i = 0; i < sv.StationCount; ++i) {
        StationView& v = sv.Stations[i].View;
        if (v.State.Phase == StationPhase::Identity || v.State.Phase == StationPhase::Programming)
            Print(StationLogEndOfBatch(v) + LogLine(v, "finishing the unit in progress"));
    }
}

void StopAtOnceBegun(Supervisor& sv, StopWhy why, int sig) {
    switch (why) {
    case StopWhy::Signal:
        break;  // the run's end says it
    case StopWhy::SecondSignal:
        Notice(sv, "zepran: " + SignalName(sig) + " again: stopping at once; a unit cut short is recorded as interrupted");
        break;
    case StopWhy::DrainTimeUp:
        Notice(sv, "zepran: the units in progress took longer than " + Seconds(sv.DrainLimitMs) +
                       " (--drain-timeout): stopping at once; a unit cut short is recorded as interrupted");
        break;
    }
}

void DrainFinished(Supervisor& sv) { Notice(sv, "zepran: every unit in progress is finished and recorded"); }

void StationModeEnded(Supervisor& sv, uint32_t runMs) {
    // A log's summary is not cut to a terminal's width.
    constexpr int SummaryLogColumns = 1000;
    WriteOut(SummaryText(sv.Views, sv.StationCount, OverviewInPlace() ? TerminalColumns() : SummaryLogColumns, runMs));
}

void JobTextsChanged(Supervisor& sv, const JobTexts&) {
    Notice(sv, "zepran: the job from " + Printable(sv.Run->JobFilePath) + ": " + JobTextsText(sv.Job) +
                   "; each attempt that finds its device from now on takes it");
}

void JobFileRefused(Supervisor& sv, const std::string& why) {
    Notice(sv, "zepran: the job file " + Printable(sv.Run->JobFilePath) + " " + why + "; the job stays " +
                   JobTextsText(sv.Job));
}
