// The supervisor: starting the station processes (fork, then exec of the
// running program itself in its station role), their frames, the record, the
// rules of cli/station/supervisor_rules.h on the monotonic clock, and the
// signals. Its output goes through the writer thread, so that a stopped
// terminal or a pipe nobody reads never holds up the stations or a signal.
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
#include "cli/options.h"
#include "cli/run_failure.h"
#include "cli/station/record.h"
#include "record/printable.h"
#include "scenarios/scenarios.h"
#include "cli/station/station_pipe.h"
#include "cli/station/station_ports.h"
#include "cli/station/overview.h"
#include "cli/station/supervisor_rules.h"
#include "cli/terminal/terminal.h"
#include "cli/terminal/writer.h"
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
// A turn of the loop later than this after the one before: the supervisor
// itself did not run meanwhile, and its stations' silence counts from now.
constexpr uint32_t OwnStallMs = 1000;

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
    // What the station's process said it could not get before it ended, and
    // what its previous start could not get: the same twice in a row ends
    // station mode rather than starting it for ever.
    std::string Failure, LastFailure;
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
int SelfFd = -1;  // the running program, opened at the start: stations are started from it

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
// What a station's process says before it ends when it cannot become the
// station: after the fork only async-signal-safe calls, so the error number
// goes as it is, in the frame's flag.
[[noreturn]] void NotStarted(int reportFd, const char* call, int error) {
    SendFrame(reportFd, StationFrame::Failed, uint8_t(error), call, uint32_t(std::strlen(call)), MonotonicMs());
    _exit(StationNotStarted);
}

// Starts the station's process; what could not be had when it fails.
std::string StartStation(const Options& run, int index, uint32_t now) {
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
    if (pipe2(report, O_CLOEXEC) != 0) return FailedCall("pipe2", errno);
    if (pipe2(ack, O_CLOEXEC) != 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return FailedCall("pipe2", error);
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
        // Moved out of the way of the numbers the station's pipes take.
        const int above = StationAckFd + 1;
        const int r = fcntl(report[1], F_DUPFD_CLOEXEC, above), a = fcntl(ack[0], F_DUPFD_CLOEXEC, above);
        const int self = fcntl(SelfFd, F_DUPFD_CLOEXEC, above);
        if (r < 0 || a < 0 || self < 0) NotStarted(report[1], "fcntl", errno);
        if (dup2(r, StationReportFd) < 0 || dup2(a, StationAckFd) < 0) NotStarted(report[1], "dup2", errno);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0) NotStarted(StationReportFd, "/dev/null", errno);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // The program that runs, whatever has become of its file since.
        fexecve(self, const_cast<char* const*>(argv), environ);
        NotStarted(StationReportFd, "fexecve", errno);
    }
    const int forkError = errno;
    close(report[1]);
    close(ack[0]);
    if (pid < 0) {
        close(report[0]);
        close(ack[1]);
        return FailedCall("fork", forkError);
    }
    fcntl(report[0], F_SETFL, O_NONBLOCK);
    s.Pid = pid;
    s.ReportFd = report[0];
    s.AckFd = ack[1];
    s.Reader.Used = 0;
    s.View.State = {StationPhase::Starting, 0};
    WatchStarted(&s.Watch, now);
    Dirty = true;
    return "";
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

// Station mode cannot go on: said above the rows and on stderr, and the
// stations are stopped.
void EndStationMode(const std::string& message, int code) {
    if (FatalCode >= 0) return;  // said once
    Notice(message);
    WriteErr(message + "\n");
    FatalCode = code;
    BeginStop(code);
}

// A station that could not get what it needs to run is started again, but
// not a second time for the same reason. `failure` empty: it ran.
void NoteFailure(Station& s, const std::string& failure) {
    if (failure.empty()) {
        s.LastFailure.clear();
        return;
    }
    if (failure == s.LastFailure) {
        EndStationMode("zepran: could not start its stations: " + Printable(s.Name) + ": " + failure, ExitNoResources);
        return;
    }
    s.LastFailure = failure;
    Notice(Printable(s.Name) + ": the station could not start (" + failure + "); it starts again");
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
    const bool written = n > 0 && AppendRecordLine(&Record, line, n, error, sizeof error);
    if (Record.Moved) {
        const std::string path = Printable(Record.Path);
        Notice("zepran: the record " + path + " was removed or moved away; the record goes on in a new file at " + path);
    }
    if (written) return true;
    const std::string message =
        (n == 0 ? "zepran: an attempt of " + LogName(s.View) + " does not fit a record line" : std::string(error)) +
        "; station mode ends";
    EndStationMode(message, ExitOutputFailed);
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

// The station ended within an attempt it had not sent: the attempt is
// recorded as interrupted, as far as the station last told it.
void RecordCutAttempt(Station& s) {
    if (!s.HasSoFar) return;
    AttemptFacts facts = s.SoFar;
    facts.Outcome = InterruptedOutcome;
    facts.Why = Cause::None;
    facts.EndedMs = UtcNowMs();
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
    case StationFrame::Message:
        // On the terminal the rows are drawn on: the line goes above them there.
        if (OverviewInPlace() && isatty(STDERR_FILENO)) {
            std::string line = text;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            Notice(line);
        } else {
            WriteErr(text);
        }
        break;
    case StationFrame::Failed:
        // The flag, when set, is the error number of the call the payload names.
        s.Failure = h.Flag ? FailedCall(text, h.Flag) : std::string(text);
        break;
    }
}

// Reads what the station sent, to the last byte in its pipe; each frame
// counts as heard when the station sent it. False at the end of its pipe.
bool ReadStation(Station& s) {
    uint8_t buf[sizeof(FrameHeader) + MaxFramePayload];
    bool open = true;
    for (;;) {
        const ssize_t n = read(s.ReportFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            open = n < 0 && errno == EAGAIN;
            break;
        }
        if (!FeedFrames(&s.Reader, buf, size_t(n))) {
            open = false;
            break;
        }
        FrameHeader h;
        const uint8_t* payload;
        bool broken = false;
        while (NextFrame(&s.Reader, &h, &payload, &broken)) {
            WatchHeard(&s.Watch, h.SentMs);
            TakeFrame(s, h, payload);
        }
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
    if (s.ReportFd >= 0) ReadStation(s);  // what it said before it ended
    RecordCutAttempt(s);
    CloseStationPipes(s);
    const bool silent = s.Watch.Killed;
    WatchEnded(&s.Watch, now);
    s.Pid = -1;
    std::string failure;
    std::swap(failure, s.Failure);
    if (failure.empty() && WIFEXITED(status) && WEXITSTATUS(status) == StationNotStarted)
        failure = "exit status " + std::to_string(StationNotStarted);
    if (Stopping || s.Watch.Finished) return;
    ++s.View.Restarts;
    Dirty = true;
    if (silent) return;  // said when it was given up
    NoteFailure(s, failure);
    if (!failure.empty()) return;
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
        FlushWriter(ExitFlushMs);
        for (int i = 0; i < StationCount; ++i)
            if (Stations[i].Watch.Running) kill(Stations[i].Pid, SIGSTOP);
        kill(getpid(), SIGSTOP);
        for (int i = 0; i < StationCount; ++i) {
            if (Stations[i].Watch.Running) kill(Stations[i].Pid, SIGCONT);
            WatchExcused(&Stations[i].Watch, MonotonicMs());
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
    // A station's name is its port's path: one the system cannot take whole
    // could only ever be refused, and would not fit the record's line.
    for (int i = 0; i < run.PortCount; ++i)
        if (std::strlen(run.PortPaths[i]) > MaxStationName) {
            std::snprintf(error, size, "zepran: --port %s... is too long for a port (%zu bytes, at most %zu) (see zepran --help)",
                          Printable(std::string_view(run.PortPaths[i], 64)).c_str(), std::strlen(run.PortPaths[i]),
                          MaxStationName);
            return false;
        }
    for (int i = 0; i < run.PortCount; ++i)
        for (int k = 0; k < i; ++k)
            if (SamePort(run.PortPaths[i], run.PortPaths[k])) {
                std::snprintf(error, size, "zepran: --port %s and --port %s are the same port (see zepran --help)",
                              Printable(run.PortPaths[k]).c_str(), Printable(run.PortPaths[i]).c_str());
                return false;
            }
    if (run.RecordPath) {
        struct stat st;
        // A pipe or a terminal cannot take a record that must survive a crash;
        // a link may lead anywhere, and is not followed.
        if (lstat(run.RecordPath, &st) == 0 && S_ISLNK(st.st_mode)) {
            std::snprintf(error, size, "zepran: --record %s is a symbolic link; give the file itself (see zepran --help)",
                          Printable(run.RecordPath).c_str());
            return false;
        }
        if (stat(run.RecordPath, &st) == 0 && !S_ISREG(st.st_mode)) {
            std::snprintf(error, size, "zepran: --record %s is not a regular file (see zepran --help)",
                          Printable(run.RecordPath).c_str());
            return false;
        }
    }
    if (run.TracePath) {
        struct stat st;
        if (stat(run.TracePath, &st) == 0 && !S_ISDIR(st.st_mode)) {
            std::snprintf(error, size, "zepran: --trace %s is not a folder; station mode takes a DIR (see zepran --help)",
                          Printable(run.TracePath).c_str());
            return false;
        }
    }
    return true;
}

namespace {
// A resource station mode needs could not be had: one line and status 1.
int CannotStart(const std::string& what) {
    WriteErr("zepran: could not start its stations: " + what + "\n");
    FlushWriter(ExitFlushMs);
    return ExitNoResources;
}

// The end: the output written while a signal may still cut it short (with
// its status), or, after a signal, a moment for it; then the status.
int FinishOutput(int signalFd, int code) {
    if (Stopping && FatalCode < 0) {
        FlushWriter(ExitFlushMs);
        return StopCode;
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
    // Opened now: a station started later runs this very program, even once
    // its file has been removed or replaced (a package upgrade).
    SelfFd = open("/proc/self/exe", O_PATH | O_CLOEXEC);
    if (SelfFd < 0) return CannotStart(FailedCall("/proc/self/exe", errno));
    char self[StationNameSize];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    SelfPath = n > 0 ? self : "zepran";  // the stations' name in a process list

    // Blocked before the writer thread exists, so that only the signalfd sees them.
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCHLD}) sigaddset(&signals, sig);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A record past the file-size limit is a write that fails, not the end of the line.
    signal(SIGXFSZ, SIG_IGN);
    const int signalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) return CannotStart(FailedCall("signalfd", errno));
    if (!StartWriter()) return CannotStart("no thread for the output");
    Run = &run;
    const uint32_t startedMs = MonotonicMs();

    if (run.TracePath && mkdir(run.TracePath, 0755) != 0 && errno != EEXIST) {
        WriteErr("zepran: the trace folder " + Printable(run.TracePath) + " cannot be made: " + std::strerror(errno) +
                 "\n");
        return ExitOutputFailed;
    }
    NoteWriter();
    if (run.RecordPath) {
        char error[512];
        const RecordOpen opened = OpenRecordFile(run.RecordPath, &Record, error, sizeof error);
        if (opened != RecordOpen::Opened) {
            WriteErr(std::string(error) + "\n");
            FlushWriter(ExitFlushMs);
            return opened == RecordOpen::Refused ? ExitUsage : ExitOutputFailed;
        }
        Recording = true;
    }

    if (run.Simulate) {
        const int count = run.Stations ? run.Stations : 1;
        for (int i = 0; i < count; ++i) AddStation(("sim-" + std::to_string(i + 1)).c_str(), nullptr, nullptr, false);
    } else if (run.All) {
        Rescan();
        if (StationCount == 0 && run.Once) {
            WriteErr("zepran: no \"FT232R USB UART\" adapter found among the USB serial ports\n");
            FlushWriter(ExitFlushMs);
            return ExitNoAdapter;
        }
        if (StationCount == 0)
            WriteErr("zepran: no \"FT232R USB UART\" adapter found yet; a station starts for each one plugged in\n");
    } else {
        for (int i = 0; i < run.PortCount; ++i) AddStation(run.PortPaths[i], nullptr, run.PortLabels[i], false);
    }

    // The overview fits itself to the terminal, however many stations it has.
    StartOverview(StdoutIsTerminal(), ColourWanted());
    uint32_t lastScan = MonotonicMs(), lastDraw = 0, lastTurn = MonotonicMs();

    for (;;) {
        const uint32_t now = MonotonicMs();
        // The supervisor did not run for a while (stopped, starved): what its
        // stations sent meanwhile may still be unread, and is no silence.
        if (uint32_t(now - lastTurn) >= OwnStallMs)
            for (int i = 0; i < StationCount; ++i) WatchExcused(&Stations[i].Watch, now);
        lastTurn = now;
        if (Stopping) {
            if (!AnyRunning()) break;
            if (uint32_t(now - StopStartedMs) >= StopGraceMs) StopAll(SIGKILL);
        } else {
            if (run.Once && AllFinished()) break;
            for (int i = 0; i < StationCount && !Stopping; ++i) {
                Station& s = Stations[i];
                switch (NextWatchAction(s.Watch, now)) {
                case WatchAction::Start: {
                    const std::string failure = StartStation(run, i, now);
                    if (!failure.empty()) {
                        WatchStarted(&s.Watch, now);
                        WatchEnded(&s.Watch, now);
                        NoteFailure(s, failure);
                    }
                    break;
                }
                case WatchAction::KillSilent:
                    // Silence is judged on what the pipe holds now, read to its end.
                    if (s.ReportFd >= 0 && !ReadStation(s)) {
                        close(s.ReportFd);
                        s.ReportFd = -1;
                    }
                    if (NextWatchAction(s.Watch, now) != WatchAction::KillSilent) break;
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
            const bool scanning = run.All && !run.Once;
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
                if (s.ReportFd >= 0 && !ReadStation(s)) {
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
    int statuses[MaxStations];
    for (int i = 0; i < StationCount; ++i) statuses[i] = Stations[i].Status;
    return FinishOutput(signalFd, FatalCode >= 0 ? FatalCode : OnceExitStatus(statuses, StationCount));
}
