// zepran: the command-line updater for Linux. The worker runs the update
// attempts on its own thread; the main thread draws the pane, answers the
// boxes from the keyboard and handles the signals.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "app/status_pane.h"
#include "cli/about.h"
#include "cli/channel.h"
#include "cli/check_adapter.h"
#include "cli/display.h"
#include "cli/list_adapters.h"
#include "cli/options.h"
#include "cli/station.h"
#include "cli/stats.h"
#include "cli/supervisor.h"
#include "cli/technician.h"
#include "cli/terminal.h"
#include "control/worker.h"
#include "link/adapter.h"
#include "platform/host.h"
#include "platform/linux/tty_backend.h"
#include "platform/posix/host_posix.h"
#include "sim/sim.h"

namespace {
// How long a stopping worker may take to reach its next sleep and close the
// adapter before the program ends without it.
constexpr int StopGraceMs = 3000;

// The pane requests repaints only once a "window" exists; this stands for it.
int TerminalWindow;

Options Run;

// ---- Hooks, on the worker thread ----------------------------------------------------
void ObservePane(const char* text, bool replaced) {
    if (Run.Stats) StatsSeePane(text);
    if (Run.Simulate) TechnicianSees(text);
    if (!DisplayInPlace()) PostPaneWrite(text, replaced);
}

int AskOnTerminal(const char* text, const char* caption) {
    if (Run.Stats) StatsQuestionAsked();
    const int answer = AskAndWait(text, caption);
    if (Run.Simulate) TechnicianHears(answer);
    return answer;
}

void ShowErrorBlock(const char* text, const char* caption) { ShowBlockAndWait(caption, text); }

bool NoSimulatedPorts(unsigned) { return false; }

void TechnicianTurnAndStats() {
    TechnicianTurn();
    StatsAfterTechnician();
}

void WorkerMain() {
    int code = -1;
    try {
        code = Run.Once ? RunReportedAttempt() : int(UpdateWorker(reinterpret_cast<void*>(1)));
    } catch (const HostStop&) {
        code = -1;
    }
    CloseAdapter();
    PostWorkerDone(code);
}

// ---- The main thread ---------------------------------------------------------------
struct MainLoop {
    int SignalFd = -1;
    bool QuestionPending = false;
    bool Stopping = false;
    int StopCode = 0;
    std::chrono::steady_clock::time_point StopDeadline;
    bool Done = false;
    int Code = 0;
};

[[noreturn]] void EndNow(int code) {
    FinishDisplay();
    RestoreTerminal();
    _exit(code);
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
        if (Run.Yes) {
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
        kill(getpid(), SIGSTOP);
        EnterKeyMode();
        if (DisplayInPlace()) HideCursor();
        DisplayRedrawAll();
        return;
    }
    if (loop.Stopping) EndNow(loop.StopCode);  // asked twice: do not wait any longer
    loop.Stopping = true;
    loop.StopCode = 128 + sig;
    loop.StopDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StopGraceMs);
    if (loop.QuestionPending) {
        DisplayQuestionAbandoned();
        loop.QuestionPending = false;
    }
    RequestHostStop();
}

void ReadSignals(MainLoop& loop) {
    signalfd_siginfo info;
    while (read(loop.SignalFd, &info, sizeof info) == ssize_t(sizeof info))
        HandleSignal(loop, int(info.ssi_signo));
}

// A finding of the adapter check, as one line of the log.
void WriteFinding(const char* line) { WriteOut(std::string(line) + "\n"); }

int RunUpdater() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP}) sigaddset(&signals, sig);
    // Blocked before the worker exists, so that only the main thread sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    MainLoop loop;
    loop.SignalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    ChannelWakeFd();

    ResetCoreState();
    PosixHostHooks hooks = {};
    hooks.RequestRepaint = PostRepaint;
    hooks.AskYesNo = AskOnTerminal;
    hooks.ShowError = ShowErrorBlock;
    if (Run.Simulate) {
        StartTechnician(Run.Scenario);
        InstallDriver(sim::Backend());
        hooks.ProbeSerialPort = NoSimulatedPorts;
        hooks.BeforeSleep = Run.Stats ? TechnicianTurnAndStats : TechnicianTurn;
    } else {
        SetTtyPortPath(Run.PortPath);
        InstallDriver(TtyBackend());
        hooks.ProbeSerialPort = ProbeTtySerialPort;
    }
    const HostServices* host = PosixHost(hooks);
    InstallHost(Run.Stats ? StatsHost(host) : host);

    EnterKeyMode();
    // The pane and the question's row must fit, or drawing in place cannot
    // find its way back up: a terminal that small gets the log.
    StartDisplay(StdoutIsTerminal() && TerminalRows() > StatusLineCount);
    MainWindow = &TerminalWindow;
    SetStatusPaneObserver(ObservePane);
    if (Run.Stats) StartStats();
    std::thread worker(WorkerMain);

    while (!loop.Done) {
        pollfd fds[3] = {{ChannelWakeFd(), POLLIN, 0}, {loop.SignalFd, POLLIN, 0},
                         {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = loop.QuestionPending ? 3 : 2;
        const int timeout = loop.Stopping ? 100 : -1;
        poll(fds, count, timeout);
        if (loop.Stopping && std::chrono::steady_clock::now() > loop.StopDeadline) {
            worker.detach();
            EndNow(loop.StopCode);
        }
        if (fds[1].revents & POLLIN) ReadSignals(loop);
        if (fds[0].revents & POLLIN) DrainWakeFd();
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
    worker.join();
    SetStatusPaneObserver(nullptr);
    FinishDisplay();
    RestoreTerminal();
    if (Run.Stats) WriteOut(StatsReport());
    return loop.Stopping ? loop.StopCode : loop.Code;
}
}  // namespace

int main(int argc, char** argv) {
    char error[512];
    if (!ParseOptions(argc, argv, &Run, error, sizeof error)) {
        WriteErr(std::string(error) + "\n");
        return UsageExitCode;
    }
    switch (Run.Mode) {
    case RunMode::Help:
        WriteOut(HelpText());
        return 0;
    case RunMode::Version:
        WriteOut(std::string(ProgramNameAndVersion) + "\n");
        return 0;
    case RunMode::About:
        WriteOut(AboutText());
        return 0;
    case RunMode::CheckAdapter:
        return CheckAdapter({Run.PortPath, Run.Simulate, Run.Scenario}, WriteFinding);
    case RunMode::List:
        WriteOut(AdapterListText());
        return 0;
    case RunMode::Update:
        break;
    }
    if (Run.StationRole) return RunStation(Run);
    if (StationMode(Run)) {
        if (!CheckStationArguments(Run, error, sizeof error)) {
            WriteErr(std::string(error) + "\n");
            return UsageExitCode;
        }
        return RunSupervisor(Run);
    }
    return RunUpdater();
}
