// The signals of station mode.
#include "cli/station/supervisor_signals.h"

#include <signal.h>

#include "cli/exit_status.h"
#include "cli/station/station_processes.h"
#include "cli/station/station_roster.h"
#include "cli/station/supervisor_events.h"
#include "cli/station/supervisor_job.h"
#include "cli/station/supervisor_overview.h"
#include "cli/station/supervisor_rules.h"
#include "cli/terminal/terminal.h"
#include "cli/terminal/writer.h"
#include "platform/posix/host_posix.h"

void HandleSignal(Supervisor& sv, int sig, uint32_t now) {
    switch (sig) {
    case SIGCHLD:
        Reap(sv, now);
        return;
    case SIGWINCH:
        RedrawResized(sv);
        return;
    case SIGUSR1:  // the job file read again now
        LookAtJobFile(sv, now, true);
        return;
    case SIGTSTP:
        // The stations stop with the supervisor and go on with it; the pause
        // does not count as silence.
        FinishOverview();
        RestoreTerminal();
        FlushWriter(ExitFlushMs);
        for (int i = 0; i < sv.StationCount; ++i)
            if (sv.Stations[i].Watch.Running) kill(sv.Stations[i].Pid, SIGSTOP);
        kill(getpid(), SIGSTOP);
        for (int i = 0; i < sv.StationCount; ++i) {
            if (sv.Stations[i].Watch.Running) kill(sv.Stations[i].Pid, SIGCONT);
            WatchExcused(&sv.Stations[i].Watch, MonotonicMs());
        }
        if (OverviewInPlace()) HideCursor();
        Redraw(sv, true);
        return;
    default:
        break;
    }
    const StopStage stage = sv.Stopping ? StopStage::AtOnce : sv.Draining ? StopStage::Draining : StopStage::Running;
    switch (StopAskedBy(sig, stage)) {
    case StopAsk::Drain:
        BeginDrain(sv, ExitStatusOfSignal(sig));
        DrainBegun(sv, sig);
        return;
    case StopAsk::AtOnce:
        // The run ends with the status of the signal that began its stop.
        BeginStop(sv, stage == StopStage::Draining ? sv.DrainCode : ExitStatusOfSignal(sig));
        StopAtOnceBegun(sv, stage == StopStage::Draining ? StopWhy::SecondSignal : StopWhy::Signal, sig);
        return;
    case StopAsk::Kill:  // do not wait any longer
        StopAll(sv, SIGKILL);
        return;
    }
}
