// The single updater: the worker runs the update attempts on its own thread;
// the main thread draws the pane, answers the boxes from the keyboard and
// handles the signals; the writer thread alone writes, so that neither of
// the others waits for the output.
#include "cli/updater/updater.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <system_error>
#include <atomic>
#include <thread>
#include "pane/status_pane.h"
#include "cli/updater/channel.h"
#include "cli/terminal/display.h"
#include "cli/exit_status.h"
#include "cli/port_notice.h"
#include "cli/run_failure.h"
#include "cli/updater/stats.h"
#include "cli/core_start.h"
#include "cli/technician.h"
#include "trace/line_trace.h"
#include "trace/trace_state.h"
#include "cli/worker_run.h"
#include "platform/linux/tty_backend.h"
#include "platform/linux/tty_port.h"
#include "cli/terminal/terminal.h"
#include "cli/terminal/writer.h"
#include "control/worker.h"
#include "host/host.h"
#include "platform/posix/host_posix.h"
#include "record/printable.h"

namespace {
// How long a stopping worker may take to reach its next sleep and close the
// adapter before the program ends without it (the kernel closes it then;
// the output then gets ExitFlushMs): a signal is acted on within 300 ms.
constexpr int StopGraceMs = 200;
// How long a log waits for the rest of a burst of pane writes.
constexpr int BurstGatherMs = 2;

// What the hooks, the worker and the main thread share for the whole run
// (which ends with _exit): the core's seams and what listens to the core.
struct UpdaterState {
    explicit UpdaterState(const Options& run) : Run(run) {}
    const Options& Run;
    CoreSeams Seams;
    LineTraceState Trace;
    StatsAccount Stats;
    // Set once the display is up: a repaint is asked for only from then on.
    std::atomic<bool> DisplayUp{false};
};

UpdaterState& Of(void* context) { return *static_cast<UpdaterState*>(context); }

// ---- Hooks, on the worker thread ----------------------------------------------------
void ObservePane(void*, const char* text, bool replaced) {
    if (!DisplayInPlace()) PostPaneWrite(text, replaced);
}

void RepaintOnceShown(void* context) {
    if (Of(context).DisplayUp.load()) PostRepaint();
}

int AskOnTerminal(void* context, const char* text, const char* caption) {
    return AskAndWait(&Of(context).Seams.Host, text, caption);
}

void ShowErrorBlock(void* context, const char* text, const char* caption) {
    ShowBlockAndWait(&Of(context).Seams.Host, caption, text);
}

void TechnicianTurnOnly(void* context) { TechnicianTurn(&Of(context).Seams.Tech); }

void TechnicianTurnAndStats(void* context) {
    TechnicianTurn(&Of(context).Seams.Tech);
    StatsAfterTechnician(&Of(context).Stats);
}

// The named port is not there, or can never serve: said in the pane before
// the adapter's own lines, and a refusal on stderr too.
void TellPort(void*, const TtyPortRefusal& notice) {
    const std::string message = AppendPortNotice(notice);
    if (!message.empty()) WriteErr(message);
}

// Before every sleep: with --once a port found unable to serve ends the run.
void WatchPort(void* context) {
    if (Of(context).Run.Once) StopIfPortRefused(&Of(context).Seams.Tty);
}

// Memory or a thread the attempt needed: said, and the run ends.
void SayWhyItEnds(void*, const WorkerRunEnd& end) {
    if (end.How == WorkerEnd::NoResources) WriteErr("zepran: could not go on: " + end.Failure + "\n");
}

void WorkerMain(UpdaterState* state) {
    // A stop's status is the signal's, which the main thread knows.
    const WorkerRunEnd end = RunWorker({.Once = state->Run.Once, .StoppedStatus = -1, .Ending = SayWhyItEnds});
    PostWorkerDone(end.Status);
}

// ---- The main thread ---------------------------------------------------------------
// A resource the run needs could not be had: one line on stderr and status 1.
[[noreturn]] void CannotStart(const std::string& what) {
    WriteErr("zepran: could not start: " + what + "\n");
    FlushWriter(ExitFlushMs);
    _exit(ExitNoResources);
}

struct MainLoop {
    const Options& Run;
    UpdaterState& State;
    int SignalFd = -1;
    bool QuestionPending = false;
    bool Stopping = false;
    int StopCode = 0;
    std::chrono::steady_clock::time_point StopDeadline = {};
    bool Done = false;
    int Code = 0;
};

// The display finished and the terminal restored through the writer, which
// gets `flushMs`; a keyboard still not restored then is restored from here.
[[noreturn]] void EndNow(UpdaterState& state, int code, int flushMs = ExitFlushMs) {
    FlushLineTrace(&state.Trace);
    ReleaseTtyPortLock();
    FinishDisplay();
    RestoreTerminal();
    FlushWriter(flushMs);
    RestoreKeyboardNow();
    _exit(code);
}

// Waits for the queued output without a bound, but a signal meanwhile ends
// the program at once with its status.
[[noreturn]] void EndAfterOutput(UpdaterState& state, int signalFd, int code) {
    FlushLineTrace(&state.Trace);
    ReleaseTtyPortLock();
    if (const int sig = FlushUnlessStopped(signalFd)) EndNow(state, ExitStatusOfSignal(sig));
    RestoreKeyboardNow();
    _exit(code);
}

// --trace FILE: started before anything else, so that a FILE that cannot be
// written ends the run before the adapter is touched.
void StartTrace(UpdaterState& state, const Options& run) {
    char error[1024];
    struct stat st;
    if (stat(run.TracePath, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::snprintf(error, sizeof error, "zepran: --trace %s is a folder; one --port takes a FILE (see zepran --help)",
                      Printable(run.TracePath).c_str());
        WriteErr(std::string(error) + "\n");
        _exit(ExitUsage);
    }
    const char* station = run.Simulate ? "the simulated adapter" : run.PortPath ? run.PortPath : "discovery";
    if (!StartLineTrace(&state.Trace, run.TracePath, station, error, sizeof error)) {
        WriteErr(Printable(error) + "\n");
        _exit(ExitOutputFailed);
    }
}

void Answer(MainLoop& loop, bool yes) {
    DisplayAnswer(yes);
    loop.QuestionPending = false;
    AnswerQuestion(yes ? AnswerYes : AnswerNo);
}

void HandleEvent(MainLoop& loop, ChannelEvent& e) {
    switch (e.Kind) {
    case EventKind::PaneWrite:
        DisplayPaneWrite(e.Clear ? nullptr : e.Text.c_str(), e.Replaced);
        break;
    case EventKind::Block:
        DisplayBlock(e.Caption.c_str(), e.Text.c_str());
        BlockShown();
        break;
    case EventKind::Question:
        DisplayQuestion(e.Text.c_str());
        if (loop.Run.Yes) {
            Answer(loop, true);
        } else if (!StdinIsTerminal()) {
            Answer(loop, false);
        } else {
            DiscardTypedKeys();
            loop.QuestionPending = true;
        }
        break;
    case EventKind::WorkerDone:
        loop.Done = true;
        loop.Code = e.Code;
        break;
    }
}

void ReadKeys(MainLoop& loop) {
    char keys[32];
    const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) Answer(loop, false);  // no keyboard left
        return;
    }
    for (ssize_t i = 0; i < n && loop.QuestionPending; ++i) {
        const char k = keys[i];
        if (k == 'y' || k == 'Y') Answer(loop, true);
        // No is the default: Enter, n, Escape and Ctrl-D all mean No.
        else if (k == 'n' || k == 'N' || k == '\r' || k == '\n' || k == 0x1b || k == 0x04)
            Answer(loop, false);
    }
}

void HandleSignal(MainLoop& loop, int sig) {
    if (sig == SIGWINCH) {
        DisplayRedrawAll();
        return;
    }
    if (sig == SIGTSTP) {
        RestoreTerminal();
        FlushWriter(ExitFlushMs);
        RestoreKeyboardNow();
        kill(getpid(), SIGSTOP);
        if (loop.Run.WantsKeyboard()) EnterKeyMode();
        if (DisplayInPlace()) HideCursor();
        DisplayRedrawAll();
        return;
    }
    if (loop.Stopping) EndNow(loop.State, loop.StopCode);  // asked twice: do not wait any longer
    loop.Stopping = true;
    loop.StopCode = ExitStatusOfSignal(sig);
    loop.StopDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StopGraceMs);
    if (loop.QuestionPending) {
        DisplayQuestionAbandoned();
        loop.QuestionPending = false;
    }
    RequestHostStop(&loop.State.Seams.Host);
}

void ReadSignals(MainLoop& loop) {
    signalfd_siginfo info;
    while (read(loop.SignalFd, &info, sizeof info) == ssize_t(sizeof info))
        HandleSignal(loop, int(info.ssi_signo));
}

// Until the worker is done: its events shown, the keyboard read for a
// question, the signals handled.
void RunMainLoop(MainLoop& loop, std::thread& worker) {
    while (!loop.Done) {
        pollfd fds[3] = {{ChannelWakeFd(), POLLIN, 0}, {loop.SignalFd, POLLIN, 0},
                         {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = loop.QuestionPending ? 3 : 2;
        const int timeout = loop.Stopping ? 20 : -1;
        poll(fds, count, timeout);
        if (loop.Stopping && std::chrono::steady_clock::now() > loop.StopDeadline) {
            worker.detach();
            EndNow(loop.State, loop.StopCode);
        }
        if (fds[1].revents & POLLIN) ReadSignals(loop);
        if (fds[0].revents & POLLIN) {
            // The progress step passes several percentages within
            // microseconds: a moment's wait takes the burst as one batch, so
            // that a log prints only the percentage it ends with.
            if (!DisplayInPlace()) std::this_thread::sleep_for(std::chrono::milliseconds(BurstGatherMs));
            DrainWakeFd();
        }
        ChannelEvent e;
        while (!loop.Done && NextEvent(&e)) HandleEvent(loop, e);
        DisplayEndOfBatch();
        if (TakeRepaintRequest() || loop.Done) {
            StatusPaneStore pane;
            SnapshotStatusPane(&pane);
            DisplayPane(pane);
        }
        if (loop.QuestionPending && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) ReadKeys(loop);
    }
}

}  // namespace

[[noreturn]] void RunUpdater(const Options& run) {
    // Lives until the program ends with _exit.
    UpdaterState& state = *new UpdaterState(run);
    if (run.TracePath) StartTrace(state, run);
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP}) sigaddset(&signals, sig);
    // Blocked before the worker exists, so that only the main thread sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    MainLoop loop{.Run = run, .State = state};
    // What the run needs, taken before anything is shown: without it the
    // program would wait for events that never come.
    loop.SignalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (loop.SignalFd < 0) CannotStart(FailedCall("signalfd", errno));
    if (ChannelWakeFd() < 0) CannotStart(FailedCall("eventfd", errno));
    if (!StartWriter()) CannotStart("no thread for the output");

    CoreStart start;
    start.Simulate = run.Simulate;
    start.Scenario = run.Scenario;
    start.Mix = run.Mix;
    start.PortPath = run.PortPath;
    start.Hooks.Context = &state;
    start.Hooks.RequestRepaint = RepaintOnceShown;
    start.Hooks.AskYesNo = AskOnTerminal;
    start.Hooks.ShowError = ShowErrorBlock;
    start.Hooks.BeforeSleep = !run.Simulate ? WatchPort : run.Stats ? TechnicianTurnAndStats : TechnicianTurnOnly;
    start.Trace = run.TracePath ? &state.Trace : nullptr;
    StartCore(&state.Seams, start);
    if (!run.Simulate) SetTtyPortWatcher(&state.Seams.Tty, TellPort, &state);

    // No question to ask, no keyboard: a background job runs on (setting up
    // the keyboard would stop it with SIGTTOU).
    if (run.WantsKeyboard()) EnterKeyMode();
    // The pane and the question's row must fit, or drawing in place cannot
    // find its way back up: a terminal that small gets the log.
    StartDisplay(StdoutIsTerminal() && TerminalRows() > StatusLineCount);
    state.DisplayUp = true;
    SetStatusPaneObserver(ObservePane, &state);
    if (run.Stats) StartStats(&state.Stats);
    std::thread worker;
    try {
        worker = std::thread(WorkerMain, &state);
    } catch (const std::system_error& e) {
        SetStatusPaneObserver(nullptr, nullptr);
        FinishDisplay();
        RestoreTerminal();
        WriteErr("zepran: could not start: the update's thread: " + FailureText(e) + "\n");
        EndNow(state, ExitNoResources);
    }

    try {
        RunMainLoop(loop, worker);
    } catch (const std::exception& e) {
        WriteErr("zepran: could not go on: " + FailureText(e) + "\n");
        worker.detach();
        EndNow(state, ExitNoResources);
    }
    worker.join();
    SetStatusPaneObserver(nullptr, nullptr);
    if (run.TracePath) {
        StopLineTrace(&state.Trace);
        char message[1024];
        if (LineTraceFailed(&state.Trace, message, sizeof message)) WriteErr(std::string(message) + "\n");
    }
    if (run.Stats) StopStats(&state.Stats);
    if (loop.Stopping) EndNow(state, loop.StopCode);
    FinishDisplay();
    RestoreTerminal();
    if (run.Stats) WriteOut(StatsReport(&state.Stats));
    // The log is the run's record: one that could not be written fails the run.
    EndAfterOutput(state, loop.SignalFd, StdoutWriteFailed() ? ExitOutputFailed : loop.Code);
}
