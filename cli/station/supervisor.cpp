// The supervisor: starting the station processes (fork, then exec of zepran
// itself in its station role), their frames, the record, the rules of
// cli/station/supervisor_rules.h on the monotonic clock, and the signals.
#include "cli/station/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cli/exit_status.h"
#include "cli/station/record.h"
#include "scenarios/scenarios.h"
#include "cli/station/station_pipe.h"
#include "cli/station/station_ports.h"
#include "cli/station/overview.h"
#include "cli/station/supervisor_rules.h"
#include "cli/terminal/terminal.h"
#include "control/attempt.h"
#include "control/catalogue_facts.h"
#include "record/attempt_record.h"
#include "record/outcomes.h"
#include "record/program.h"
#include "platform/posix/host_posix.h"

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
// A station's process that cannot become the station ends so, as a shell
// reports a program it cannot run.
constexpr int StationNotStarted = 127;
// A log's summary is not cut to a terminal's width.
constexpr int SummaryLogColumns = 1000;

struct Station {
    char Name[StationNameSize];
    StationView View;
    StationWatch Watch;
    pid_t Pid = -1;
    int ReportFd = -1, AckFd = -1;
    FrameReader Reader;
    int Status = 0;  // with --once: the station's exit status once Finished
    // The attempt under way as it last reported it, and when that came (on
    // the monotonic clock): recorded as interrupted should the station end
    // before it sends the attempt itself.
    bool HasSoFar = false;
    AttemptFacts SoFar;
    uint32_t SoFarAtMs = 0;
    std::string TracePath;  // --trace DIR: the station's file in it
};

Station Stations[MaxStations];
int StationCount = 0;
RecordFile Record;
bool Recording = false;
bool Stopping = false;
int StopCode = 0;
int FatalCode = -1;  // set once station mode must end (the record failed)
uint32_t StopStartedMs = 0;
bool Dirty = true;
std::string SelfPath;
const Options* Run = nullptr;  // the command line, for the record's context

StationView Views[MaxStations];  // the overview's copy, in station order

void Notice(const std::string& text) {
    for (int i = 0; i < StationCount; ++i) Views[i] = Stations[i].View;
    OverviewNotice(Views, StationCount, text);
}

void Redraw(bool all) {
    for (int i = 0; i < StationCount; ++i) Views[i] = Stations[i].View;
    DrawOverview(Views, StationCount, all);
    Dirty = false;
}

// The station's own file in the trace folder, named for the station as the
// overview shows it (a character a file name should not hold as '_').
std::string TraceFileOf(const Station& s) {
    std::string name = ShownName(s.View);
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')) c = '_';
    if (name.empty() || name[0] == '.') name = "station-" + name;
    std::string path = std::string(Run->TracePath) + "/" + name + ".trace";
    // Two names that differ only in such characters get files of their own.
    for (int i = 0, n = 2; i < StationCount; ++i)
        if (&Stations[i] != &s && Stations[i].TracePath == path) {
            path = std::string(Run->TracePath) + "/" + name + "-" + std::to_string(n++) + ".trace";
            i = -1;
        }
    return path;
}

void AddStation(const char* name, const char* serial, const char* label, bool byAll) {
    if (StationCount == MaxStations) return;
    Station& s = Stations[StationCount++];
    std::snprintf(s.Name, sizeof s.Name, "%s", name);
    s.View.Name = s.Name;
    s.View.Label = label;
    s.View.ByAll = byAll;
    if (serial) std::snprintf(s.View.Serial, sizeof s.View.Serial, "%s", serial);
    if (Run->TracePath) s.TracePath = TraceFileOf(s);
    Dirty = true;
}

const char* ScenarioName(ScenarioId id) {
    for (int i = 0; i < ScenarioCount; ++i)
        if (Scenarios[i].Id == id) return Scenarios[i].Name;
    return "default";
}

// ---- Starting and ending station processes ---------------------------------------
void StartStation(const Options& run, int index, uint32_t now) {
    Station& s = Stations[index];
    // Everything the new process needs is made before the fork.
    const std::string role = "--station-role=" + std::to_string(index + 1);
    const std::string where = run.Simulate ? std::string("--simulate=") + ScenarioName(run.Scenario)
                                           : std::string("--port=") + s.Name;
    const std::string trace = "--trace=" + s.TracePath;
    const char* argv[6] = {SelfPath.c_str(), role.c_str(), where.c_str()};
    int argc = 3;
    if (run.Once) argv[argc++] = "--once";
    if (!s.TracePath.empty()) argv[argc++] = trace.c_str();
    argv[argc] = nullptr;
    int report[2], ack[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    if (pipe2(ack, O_CLOEXEC) != 0) {
        close(report[0]);
        close(report[1]);
        return;
    }
    const pid_t supervisor = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The station ends with the supervisor, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != supervisor) _exit(StationNotStarted);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int r = fcntl(report[1], F_DUPFD_CLOEXEC, 10), a = fcntl(ack[0], F_DUPFD_CLOEXEC, 10);
        dup2(r, StationReportFd);
        dup2(a, StationAckFd);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(StationNotStarted);
    }
    close(report[1]);
    close(ack[0]);
    if (pid < 0) {
        close(report[0]);
        close(ack[1]);
        return;
    }
    fcntl(report[0], F_SETFL, O_NONBLOCK);
    s.Pid = pid;
    s.ReportFd = report[0];
    s.AckFd = ack[1];
    s.Reader.Used = 0;
    s.View.State = {StationPhase::Starting, 0};
    WatchStarted(&s.Watch, now);
    Dirty = true;
}

void StopAll(int sig) {
    for (int i = 0; i < StationCount; ++i)
        if (Stations[i].Watch.Running) kill(Stations[i].Pid, sig);
}

void BeginStop(int code) {
    if (Stopping) return;
    Stopping = true;
    StopCode = code;
    StopStartedMs = MonotonicMs();
    StopAll(SIGTERM);
}

// ---- The record's lines -------------------------------------------------------------------
// What every line of this run says of its writer.
char Host[MaxHostName + 1] = "";
char CatalogueDigest[DigestTextSize] = "";

void NoteWriter() {
    if (gethostname(Host, sizeof Host) != 0) std::snprintf(Host, sizeof Host, "unknown");
    Host[sizeof Host - 1] = '\0';
    CatalogueDigestText(CatalogueDigest);
}

// 128 bits from the kernel's random source for each line; false when it gives none.
bool NewRecordId(char out[RecordIdSize]) {
    uint8_t random[16];
    size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = getrandom(random + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    FormatRecordId(random, out);
    return true;
}

size_t FormatLine(const Station& s, const AttemptFacts& facts, char* line, size_t size) {
    char id[RecordIdSize];
    if (!NewRecordId(id)) return 0;
    RecordContext context = {};
    context.RecordId = id;
    context.Host = Host;
    context.Station = s.Name;
    context.Label = s.View.Label;
    context.Operator = Run->Operator;
    context.Lot = Run->Lot;
    context.WorkOrder = Run->WorkOrder;
    context.ProgramName = "zepran";
    context.ProgramVersion = ProgramVersionNumber();
    context.ProgramBuild = ProgramBuild;
    context.Catalogue = CatalogueDigest;
    return FormatRecordLine(context, facts, line, size);
}

// ---- Frames -----------------------------------------------------------------------------
void Print(const std::string& text) {
    if (!text.empty()) WriteOut(text);
}

// The station's state changed: a log tells when it comes to need the technician.
void TakeState(Station& s, const StationState& state) {
    const bool changed = state.Phase != s.View.State.Phase || state.Value != s.View.State.Value;
    s.View.State = state;
    Dirty = true;
    if (!OverviewInPlace() && changed && AttentionOf(state) != Attention::None)
        Print(StationLogEndOfBatch(s.View) + AttentionLogLine(s.View));
}

// Counts the attempt and writes its line; false when the record failed
// (station mode then ends).
bool RecordLine(Station& s, const AttemptFacts& facts) {
    ++s.View.Outcomes[int(OutcomeClassOf(facts.Outcome))];
    // The station says nothing more of an attempt cut short: its row does.
    if (facts.Outcome == InterruptedOutcome) TakeState(s, {StationPhase::Error, InterruptedOutcome});
    s.HasSoFar = false;
    Dirty = true;
    // Once the record has failed, no station is told its attempt is safe.
    if (FatalCode >= 0) return false;
    if (!Recording) return true;
    static char line[RecordLineSize];
    char error[StationNameSize + 512];
    const size_t n = FormatLine(s, facts, line, sizeof line);
    if (n != 0 && AppendRecordLine(&Record, line, n, error, sizeof error)) return true;
    const std::string message =
        (n == 0 ? "zepran: an attempt of " + LogName(s.View) + " does not fit a record line" : std::string(error)) +
        "; station mode ends";
    Notice(message);
    WriteErr(message + "\n");
    FatalCode = ExitOutputFailed;
    BeginStop(ExitOutputFailed);
    return false;
}

void TakeAttempt(Station& s, const uint8_t* payload, uint32_t length) {
    if (length != sizeof(AttemptFacts)) return;
    AttemptFacts facts;
    std::memcpy(&facts, payload, sizeof facts);
    // No acknowledgement when the record failed: the station starts no further attempt.
    if (!RecordLine(s, facts)) return;
    const char ack = 'A';
    [[maybe_unused]] ssize_t n = write(s.AckFd, &ack, 1);
}

int64_t UtcMs() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The station ended within an attempt it had not sent: the attempt is
// recorded as interrupted, as far as the station last told it.
void RecordCutAttempt(Station& s) {
    if (!s.HasSoFar) return;
    AttemptFacts facts = s.SoFar;
    facts.Outcome = InterruptedOutcome;
    facts.Why = Cause::None;
    facts.EndedMs = UtcMs();
    facts.DurationMs += MonotonicMs() - s.SoFarAtMs;
    RecordLine(s, facts);
}

void TakeFrame(Station& s, const FrameHeader& h, const uint8_t* payload) {
    const char* text = reinterpret_cast<const char*>(payload);
    switch (h.Kind) {
    case StationFrame::Alive:
        break;
    case StationFrame::Pane:
        if (!OverviewInPlace()) Print(StationLogWrite(s.View, text, h.Flag != 0));
        break;
    case StationFrame::Clear:
        if (!OverviewInPlace()) Print(StationLogWrite(s.View, nullptr, false));
        s.View.IdLine[0] = '\0';
        Dirty = true;
        break;
    case StationFrame::Block:
        // The payload is the caption, a NUL, then the text.
        if (!OverviewInPlace()) Print(StationLogBlock(s.View, text, text + std::strlen(text) + 1));
        break;
    case StationFrame::Adapter:
        std::snprintf(s.View.Serial, sizeof s.View.Serial, "%s", text);
        Dirty = true;
        break;
    case StationFrame::State:
        if (h.Length == sizeof(StationState)) {
            StationState state;
            std::memcpy(&state, payload, sizeof state);
            TakeState(s, state);
        }
        break;
    case StationFrame::Identity:
        std::snprintf(s.View.IdLine, sizeof s.View.IdLine, "%s", text);
        Dirty = true;
        break;
    case StationFrame::Attempt:
        TakeAttempt(s, payload, h.Length);
        break;
    case StationFrame::SoFar:
        if (h.Length == sizeof(AttemptFacts)) {
            std::memcpy(&s.SoFar, payload, sizeof s.SoFar);
            s.HasSoFar = true;
            s.SoFarAtMs = MonotonicMs();
        }
        break;
    case StationFrame::Finished:
        if (h.Length == sizeof(int32_t)) {
            int32_t status;
            std::memcpy(&status, payload, sizeof status);
            s.Status = status;
            s.Watch.Finished = true;
        }
        break;
    }
}

// Reads what the station sent; false at the end of its pipe.
bool ReadStation(Station& s, uint32_t now) {
    uint8_t buf[sizeof(FrameHeader) + MaxFramePayload];
    bool open = true;
    for (;;) {
        const ssize_t n = read(s.ReportFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            open = n < 0 && errno == EAGAIN;
            break;
        }
        WatchHeard(&s.Watch, now);
        if (!FeedFrames(&s.Reader, buf, size_t(n))) {
            open = false;
            break;
        }
        FrameHeader h;
        const uint8_t* payload;
        bool broken = false;
        while (NextFrame(&s.Reader, &h, &payload, &broken)) TakeFrame(s, h, payload);
        if (broken) {
            open = false;
            break;
        }
    }
    if (!OverviewInPlace()) Print(StationLogEndOfBatch(s.View));
    return open;
}

void CloseStationPipes(Station& s) {
    if (s.ReportFd >= 0) close(s.ReportFd);
    if (s.AckFd >= 0) close(s.AckFd);
    s.ReportFd = s.AckFd = -1;
}

void Ended(Station& s, int status, uint32_t now) {
    if (s.ReportFd >= 0) ReadStation(s, now);  // what it said before it ended
    RecordCutAttempt(s);
    CloseStationPipes(s);
    const bool silent = s.Watch.Killed;
    WatchEnded(&s.Watch, now);
    s.Pid = -1;
    if (Stopping || s.Watch.Finished) return;
    ++s.View.Restarts;
    Dirty = true;
    if (silent) return;  // said when it was given up
    char how[64];
    if (WIFSIGNALED(status)) std::snprintf(how, sizeof how, "signal %d", WTERMSIG(status));
    else std::snprintf(how, sizeof how, "exit status %d", WEXITSTATUS(status));
    Notice(LogName(s.View) + ": the station ended (" + how + "); it starts again");
}

void Reap(uint32_t now) {
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
        for (int i = 0; i < StationCount; ++i)
            if (Stations[i].Pid == pid) Ended(Stations[i], status, now);
}

void Rescan() {
    FoundAdapter found[MaxStations];
    const int n = FindAdapters(found, MaxStations);
    for (int i = 0; i < n; ++i) {
        bool known = false;
        for (int k = 0; k < StationCount && !known; ++k) known = std::strcmp(Stations[k].Name, found[i].Name) == 0;
        if (!known) AddStation(found[i].Name, found[i].Serial, nullptr, true);
    }
}

bool AllFinished() {
    if (StationCount == 0) return false;
    for (int i = 0; i < StationCount; ++i)
        if (!Stations[i].Watch.Finished || Stations[i].Watch.Running) return false;
    return true;
}

bool AnyRunning() {
    for (int i = 0; i < StationCount; ++i)
        if (Stations[i].Watch.Running) return true;
    return false;
}

void HandleSignal(int sig, uint32_t now) {
    switch (sig) {
    case SIGCHLD:
        Reap(now);
        return;
    case SIGWINCH:
        Redraw(true);
        return;
    case SIGTSTP:
        // The stations stop with the supervisor and go on with it; the pause
        // does not count as silence.
        FinishOverview();
        RestoreTerminal();
        for (int i = 0; i < StationCount; ++i)
            if (Stations[i].Watch.Running) kill(Stations[i].Pid, SIGSTOP);
        kill(getpid(), SIGSTOP);
        for (int i = 0; i < StationCount; ++i) {
            if (Stations[i].Watch.Running) kill(Stations[i].Pid, SIGCONT);
            WatchHeard(&Stations[i].Watch, MonotonicMs());
        }
        if (OverviewInPlace()) HideCursor();
        Redraw(true);
        return;
    default:
        if (Stopping) {  // asked twice: do not wait any longer
            StopAll(SIGKILL);
            return;
        }
        BeginStop(ExitStatusOfSignal(sig));
    }
}
}  // namespace

bool StationMode(const Options& run) {
    if (run.StationRole) return false;
    return run.All || run.PortCount > 1 || run.Stations > 0 || run.RecordPath;
}

bool CheckStationArguments(const Options& run, char* error, size_t size) {
    // A station is named by its port: the record must say which one it was.
    if (run.PortCount == 0 && !run.All && !run.Simulate) {
        std::snprintf(error, size, "zepran: --record needs --port, --all or --simulate (see zepran --help)");
        return false;
    }
    for (int i = 0; i < run.PortCount; ++i)
        for (int k = 0; k < i; ++k)
            if (SamePort(run.PortPaths[i], run.PortPaths[k])) {
                std::snprintf(error, size, "zepran: --port %s and --port %s are the same port (see zepran --help)",
                              run.PortPaths[k], run.PortPaths[i]);
                return false;
            }
    if (run.RecordPath) {
        struct stat st;
        // A pipe or a terminal cannot take a record that must survive a crash.
        if (stat(run.RecordPath, &st) == 0 && !S_ISREG(st.st_mode)) {
            std::snprintf(error, size, "zepran: --record %s is not a regular file (see zepran --help)", run.RecordPath);
            return false;
        }
    }
    if (run.TracePath) {
        struct stat st;
        if (stat(run.TracePath, &st) == 0 && !S_ISDIR(st.st_mode)) {
            std::snprintf(error, size, "zepran: --trace %s is not a folder; station mode takes a DIR (see zepran --help)",
                          EscapedText(run.TracePath).c_str());
            return false;
        }
    }
    return true;
}

int RunSupervisor(const Options& run) {
    char self[StationNameSize];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        WriteErr("zepran: cannot find the program itself to start its stations\n");
        return ExitOutputFailed;
    }
    self[n] = '\0';
    SelfPath = self;
    Run = &run;
    const uint32_t startedMs = MonotonicMs();

    if (run.TracePath && mkdir(run.TracePath, 0755) != 0 && errno != EEXIST) {
        WriteErr("zepran: the trace folder " + EscapedText(run.TracePath) + " cannot be made: " + std::strerror(errno) +
                 "\n");
        return ExitOutputFailed;
    }
    NoteWriter();
    if (run.RecordPath) {
        char error[512];
        if (!OpenRecordFile(run.RecordPath, &Record, error, sizeof error)) {
            WriteErr(std::string(error) + "\n");
            return ExitOutputFailed;
        }
        Recording = true;
    }

    if (run.Simulate) {
        const int count = run.Stations ? run.Stations : 1;
        for (int i = 0; i < count; ++i) AddStation(("sim-" + std::to_string(i + 1)).c_str(), nullptr, nullptr, false);
    } else if (run.All) {
        Rescan();
    } else {
        for (int i = 0; i < run.PortCount; ++i) AddStation(run.PortPaths[i], nullptr, run.PortLabels[i], false);
    }

    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCHLD}) sigaddset(&signals, sig);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A record past the file-size limit is a write that fails, not the end of the line.
    signal(SIGXFSZ, SIG_IGN);
    const int signalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);

    // The overview fits itself to the terminal, however many stations it has.
    StartOverview(StdoutIsTerminal(), ColourWanted());
    uint32_t lastScan = MonotonicMs(), lastDraw = 0;

    for (;;) {
        const uint32_t now = MonotonicMs();
        if (Stopping) {
            if (!AnyRunning()) break;
            if (uint32_t(now - StopStartedMs) >= StopGraceMs) StopAll(SIGKILL);
        } else {
            if (run.Once && AllFinished()) break;
            for (int i = 0; i < StationCount; ++i) {
                Station& s = Stations[i];
                switch (NextWatchAction(s.Watch, now)) {
                case WatchAction::Start:
                    StartStation(run, i, now);
                    break;
                case WatchAction::KillSilent:
                    WatchKilled(&s.Watch);
                    kill(s.Pid, SIGKILL);
                    Notice(LogName(s.View) + ": the station sent nothing for " +
                           std::to_string(SilenceLimitMs / 1000) + " s; it starts again");
                    break;
                case WatchAction::None:
                    break;
                }
            }
            // With --once only the adapters found at the start count.
            const bool scanning = run.All && (!run.Once || StationCount == 0);
            if (scanning && uint32_t(now - lastScan) >= RescanMs) {
                lastScan = now;
                Rescan();
            }
        }

        pollfd fds[1 + MaxStations];
        int owner[1 + MaxStations];
        nfds_t count = 0;
        fds[count++] = {signalFd, POLLIN, 0};
        for (int i = 0; i < StationCount; ++i)
            if (Stations[i].ReportFd >= 0) {
                owner[count] = i;
                fds[count++] = {Stations[i].ReportFd, POLLIN, 0};
            }
        poll(fds, count, LoopTickMs);
        const uint32_t after = MonotonicMs();
        for (nfds_t k = 1; k < count; ++k)
            if (fds[k].revents) {
                Station& s = Stations[owner[k]];
                if (s.ReportFd >= 0 && !ReadStation(s, after)) {
                    close(s.ReportFd);
                    s.ReportFd = -1;  // its end follows with SIGCHLD
                }
            }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            while (read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) HandleSignal(int(info.ssi_signo), after);
        }
        if (Dirty && uint32_t(after - lastDraw) >= RedrawMs) {
            lastDraw = after;
            Redraw(false);
        }
    }
    Redraw(false);
    FinishOverview();
    WriteOut(SummaryText(Views, StationCount, OverviewInPlace() ? TerminalColumns() : SummaryLogColumns,
                         MonotonicMs() - startedMs));
    RestoreTerminal();
    if (Recording) CloseRecordFile(&Record);
    if (FatalCode >= 0) return FatalCode;
    if (Stopping) return StopCode;
    int statuses[MaxStations];
    for (int i = 0; i < StationCount; ++i) statuses[i] = Stations[i].Status;
    return OnceExitStatus(statuses, StationCount);
}
