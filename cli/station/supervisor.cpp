// The supervisor's run: what station mode needs taken at the start, the
// stations added, and the loop that keeps the rules of
// cli/station/supervisor_rules.h on the monotonic clock, reads the stations'
// pipes and the signals and draws the overview. Its output goes through the
// writer thread, so that a stopped terminal or a pipe nobody reads never
// holds up the stations or a signal.
#include "cli/station/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/exit_status.h"
#include "cli/run_failure.h"
#include "cli/station/attempt_hook.h"
#include "cli/station/scanner.h"
#include "cli/station/station_frames.h"
#include "cli/station/station_processes.h"
#include "cli/station/station_roster.h"
#include "cli/station/supervisor_events.h"
#include "cli/station/supervisor_job.h"
#include "cli/station/supervisor_overview.h"
#include "cli/station/supervisor_record.h"
#include "cli/station/supervisor_signals.h"
#include "cli/station/supervisor_state.h"
#include "cli/terminal/terminal.h"
#include "cli/terminal/writer.h"
#include "platform/posix/host_posix.h"
#include "record/printable.h"

namespace {
// How long stopping stations may take to close their adapters before they
// are killed.
constexpr uint32_t StopGraceMs = 3000;
// How often --all looks for adapters plugged in since.
constexpr uint32_t RescanMs = 1000;
// The longest pause of the supervisor's loop; the silence rule is looked at
// this often.
constexpr int LoopTickMs = 100;
// The overview is drawn at most this often.
constexpr uint32_t RedrawMs = 100;
// A turn of the loop later than this after the one before: the supervisor
// itself did not run meanwhile, and its stations' silence counts from now.
constexpr uint32_t OwnStallMs = 1000;

// A resource station mode needs could not be had: one line and status 1.
int CannotStart(const std::string& what) {
    WriteErr("zepran: could not start its stations: " + what + "\n");
    FlushWriter(ExitFlushMs);
    return ExitNoResources;
}

// The status of a run that ended of itself: every station's --once attempt
// done, or a drain finished.
int EndStatus(const Supervisor& sv) {
    OnceEnd ends[MaxStations];
    int statuses[MaxStations];
    for (int i = 0; i < sv.StationCount; ++i) {
        ends[i] = {sv.Stations[i].Watch.Finished, sv.Stations[i].Status};
        statuses[i] = sv.Stations[i].Status;
    }
    if (sv.Draining) return DrainedExitStatus(sv.Run->Once, ends, sv.StationCount, sv.DrainCode);
    return OnceExitStatus(statuses, sv.StationCount);
}

// The end: the output written while a signal may still cut it short (with
// its status), or, after a signal, a moment for it; then the status.
int FinishOutput(Supervisor& sv, int signalFd, int code) {
    if (sv.Stopping && sv.FatalCode < 0) {
        FlushWriter(ExitFlushMs);
        return sv.StopCode;
    }
    if (const int sig = FlushUnlessStopped(signalFd)) {
        FlushWriter(ExitFlushMs);
        return ExitStatusOfSignal(sig);
    }
    // The log is the run's account: one that could not be written fails the run.
    return StdoutWriteFailed() ? ExitOutputFailed : code;
}
}  // namespace

int RunSupervisor(const Options& run) {
    // Static storage, as one run has it once: the stations' frame buffers are
    // too large for the stack.
    static Supervisor sv;
    // Opened now: a station started later runs this very program, even once
    // its file has been removed or replaced (a package upgrade).
    sv.SelfFd = open("/proc/self/exe", O_PATH | O_CLOEXEC);
    if (sv.SelfFd < 0) return CannotStart(FailedCall("/proc/self/exe", errno));
    char self[StationNameSize];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    sv.SelfPath = n > 0 ? self : "zepran";  // the stations' name in a process list

    // Blocked before the writer thread exists, so that only the signalfd sees them.
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCHLD, SIGUSR1}) sigaddset(&signals, sig);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A record past the file-size limit is a write that fails, not the end of the line.
    signal(SIGXFSZ, SIG_IGN);
    const int signalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) return CannotStart(FailedCall("signalfd", errno));
    if (!StartWriter()) return CannotStart("no thread for the output");
    sv.Run = &run;
    sv.DrainLimitMs = run.DrainTimeoutMs;
    const uint32_t startedMs = MonotonicMs();

    if (run.TracePath && mkdir(run.TracePath, 0755) != 0 && errno != EEXIST) {
        WriteErr("zepran: the trace folder " + Printable(run.TracePath) + " cannot be made: " + std::strerror(errno) +
                 "\n");
        return ExitOutputFailed;
    }
    NoteWriter(sv);
    if (run.RecordPath) {
        char failure[RecordFailureSize];
        const RecordOpen opened = OpenRecordFile(run.RecordPath, &sv.Record, failure, sizeof failure);
        if (opened != RecordOpen::Opened) {
            WriteErr(RecordMessage(run.RecordPath, failure) + "\n");
            FlushWriter(ExitFlushMs);
            return opened == RecordOpen::Refused ? ExitUsage : ExitOutputFailed;
        }
        sv.Recording = true;
    }

    if (run.Simulate) {
        const int count = run.Stations ? run.Stations : 1;
        for (int i = 0; i < count; ++i)
            AddStation(sv, ("sim-" + std::to_string(i + 1)).c_str(), nullptr, run.SimulatedLabels[i], false);
    } else if (run.All) {
        Rescan(sv);
        if (sv.StationCount == 0 && run.Once) {
            WriteErr("zepran: no \"FT232R USB UART\" adapter found among the USB serial ports\n");
            FlushWriter(ExitFlushMs);
            return ExitNoAdapter;
        }
        if (sv.StationCount == 0)
            WriteErr("zepran: no \"FT232R USB UART\" adapter found yet; a station starts for each one plugged in\n");
    } else {
        for (int i = 0; i < run.PortCount; ++i) {
            AddStation(sv, run.PortPaths[i], nullptr, run.PortLabels[i], false);
            sv.Stations[i].Scanner.Path = run.PortScanners[i];
            sv.Stations[i].View.HasScanner = run.PortScanners[i] != nullptr;
        }
    }
    std::string scannerFailure;
    if (!OpenScanners(sv, &scannerFailure)) {
        WriteErr(scannerFailure + "\n");
        FlushWriter(ExitFlushMs);
        return ExitPortRefused;
    }

    StationModeStarted(sv);
    StartJobTexts(sv);
    // The overview fits itself to the terminal, however many stations it has.
    StartOverview(StdoutIsTerminal(), ColourWanted());
    uint32_t lastScan = MonotonicMs(), lastDraw = 0, lastTurn = MonotonicMs();

    for (;;) {
        const uint32_t now = MonotonicMs();
        // The supervisor did not run for a while (stopped, starved): what its
        // stations sent meanwhile may still be unread, and is no silence.
        if (uint32_t(now - lastTurn) >= OwnStallMs)
            for (int i = 0; i < sv.StationCount; ++i) WatchExcused(&sv.Stations[i].Watch, now);
        lastTurn = now;
        LookAtJobFile(sv, now, false);
        LookAtHooks(sv, now);
        LookAtScanners(sv, now);
        if (sv.Stopping) {
            if (!AnyRunning(sv)) break;
            if (uint32_t(now - sv.StopStartedMs) >= StopGraceMs) StopAll(sv, SIGKILL);
        } else {
            // The last attempts' hooks are waited for (each for at most its timeout).
            if (run.Once && AllFinished(sv) && !AnyHookBusy(sv)) break;
            if (sv.Draining && !AnyRunning(sv) && !AnyHookBusy(sv)) {
                DrainFinished(sv);
                break;
            }
            if (sv.Draining && DrainTimeUp(sv.DrainStartedMs, sv.DrainLimitMs, now)) {
                BeginStop(sv, sv.DrainCode);
                StopAtOnceBegun(sv, StopWhy::DrainTimeUp, 0);
            }
            for (int i = 0; i < sv.StationCount && !sv.Stopping; ++i) {
                Station& s = sv.Stations[i];
                switch (NextWatchAction(s.Watch, now)) {
                case WatchAction::Start: {
                    if (sv.Draining) break;  // no station starts anew
                    const std::string failure = StartStation(sv, run, i, now);
                    if (!failure.empty()) {
                        WatchStarted(&s.Watch, now);
                        WatchEnded(&s.Watch, now);
                        NoteFailure(sv, s, failure);
                    }
                    break;
                }
                case WatchAction::KillSilent:
                    // Silence is judged on what the pipe holds now, read to its end.
                    if (s.ReportFd >= 0 && !ReadStation(sv, s)) {
                        close(s.ReportFd);
                        s.ReportFd = -1;
                    }
                    if (NextWatchAction(s.Watch, now) != WatchAction::KillSilent) break;
                    WatchKilled(&s.Watch);
                    kill(s.Pid, SIGKILL);
                    StationSilent(sv, s, SilenceLimitMs);
                    break;
                case WatchAction::None:
                    break;
                }
            }
            // With --once only the adapters found at the start count.
            const bool scanning = run.All && !run.Once && !sv.Draining;
            if (scanning && uint32_t(now - lastScan) >= RescanMs) {
                lastScan = now;
                Rescan(sv);
            }
        }

        pollfd fds[1 + 2 * MaxStations];
        int owner[1 + 2 * MaxStations];
        bool scanner[1 + 2 * MaxStations] = {};
        nfds_t count = 0;
        fds[count++] = {signalFd, POLLIN, 0};
        for (int i = 0; i < sv.StationCount; ++i)
            if (sv.Stations[i].ReportFd >= 0) {
                owner[count] = i;
                fds[count++] = {sv.Stations[i].ReportFd, POLLIN, 0};
            }
        for (int i = 0; i < sv.StationCount; ++i)
            if (sv.Stations[i].Scanner.Fd >= 0) {
                owner[count] = i;
                scanner[count] = true;
                fds[count++] = {sv.Stations[i].Scanner.Fd, POLLIN, 0};
            }
        poll(fds, count, LoopTickMs);
        const uint32_t after = MonotonicMs();
        for (nfds_t k = 1; k < count; ++k)
            if (fds[k].revents) {
                Station& s = sv.Stations[owner[k]];
                if (scanner[k]) {
                    if (s.Scanner.Fd >= 0) ReadScanner(sv, s);
                    continue;
                }
                if (s.ReportFd >= 0 && !ReadStation(sv, s)) {
                    close(s.ReportFd);
                    s.ReportFd = -1;  // its end follows with SIGCHLD
                }
            }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            while (read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) HandleSignal(sv, int(info.ssi_signo), after);
        }
        if (sv.Dirty && uint32_t(after - lastDraw) >= RedrawMs) {
            lastDraw = after;
            Redraw(sv, false);
        }
    }
    EndHooks(sv);
    CloseScanners(sv);
    Redraw(sv, false);
    FinishOverview();
    // How it ended is in sv: a drain finished, a stop at once (StopCode), the
    // record failed (FatalCode), or every station's --once attempt done.
    const int code = sv.FatalCode >= 0 ? sv.FatalCode : EndStatus(sv);
    StationModeEnded(sv, MonotonicMs() - startedMs, sv.Stopping && sv.FatalCode < 0 ? sv.StopCode : code);
    RestoreTerminal();
    if (sv.Recording) CloseRecordFile(&sv.Record);
    // The record's last line of the run may be the one it could not take.
    return FinishOutput(sv, signalFd, sv.FatalCode >= 0 ? sv.FatalCode : code);
}
