// The signals of station mode.
#include "cli/station/supervisor_signals.h"

#include <signal.h>

#include "cli/exit_status.h"
#include "cli/station/station_processes.h"
#include "cli/station/station_roster.h"
#include "cli/station/supervisor_overview.h"
#include "cli/terminal/terminal.h"
#include "cli/terminal/writer.h"
#include "platform/posix/host_posix.h"

void HandleSignal(Supervisor& sv, int sig, uint32_t now) {
    switch (sig) {
    case SIGCHLD:
        Reap(sv, now);
        return;
    case SIGWINCH:
        Redraw(sv, true);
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
        if (sv.Stopping) {  // asked twice: do not wait any longer
            StopAll(sv, SIGKILL);
            return;
        }
        BeginStop(sv, ExitStatusOfSignal(sig));
    }
}
