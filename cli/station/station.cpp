// The station process: the core's worker on its own thread, as in the
// single-adapter program, with the attempt report and the pane observer
// turned into frames for the supervisor; the main thread waits for signals.
#include "cli/station/station.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "pane/status_pane.h"
#include "control/attempt.h"
#include "cli/exit_status.h"
#include "cli/port_notice.h"
#include "cli/run_failure.h"
#include "cli/station/record.h"
#include "cli/station/station_drain.h"
#include "cli/station/station_pipe.h"
#include "cli/core_start.h"
#include "cli/technician.h"
#include "trace/line_trace.h"
#include "trace/trace_state.h"
#include "cli/worker_run.h"
#include "control/worker.h"
#include "outlet/attempt_events.h"
#include "record/attempt_recorder.h"
#include "host/host.h"
#include "platform/linux/tty_backend.h"
#include "platform/linux/tty_port.h"
#include "platform/posix/host_posix.h"

namespace {
// How long a stopping worker may take to reach its next sleep and close the
// adapter before the process ends without it.
constexpr int StopGraceMs = 3000;
// The longest stretch without a frame to the supervisor, and the longest
// piece a sleep is cut into so that a long pause still keeps to it.
constexpr uint32_t AliveIntervalMs = 250;
constexpr uint32_t SleepPieceMs = 250;
// How often a station waiting for its record's acknowledgement looks at the
// stop request.
constexpr int AckPollMs = 50;
// Each simulated station numbers its devices from here on: station k's
// first device is 1000 (k-1) + 1.
constexpr uint16_t SerialsPerStation = 1000;
// How long a stopped station waits for its interrupted attempt to be in the
// record, within the grace the supervisor gives it.
constexpr int InterruptedAckMs = 1500;

// What the station's hooks, listeners and worker share for its whole run:
// the core's seams, the record's facts, what was last sent.
struct StationRun {
    explicit StationRun(const Options& run) : Run(run) {}
    const Options& Run;
    CoreSeams Seams;
    HostServices Services = {};  // the POSIX host's, its long sleeps in pieces
    LineTraceState Trace;
    AttemptRecorder Recorder;
    uint32_t LastSentMs = 0;
    char AdapterSerial[AdapterSerialSize] = {};
    int LastPercent = -1;
    int DoneFd = -1;
    int WorkerCode = 0;
    StationDrain Drain;  // asked to finish the unit in progress, then end
};

StationRun& Of(void* context) { return *static_cast<StationRun*>(context); }

// The trace file's name within its folder.
const char* TraceFileName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// ---- Frames to the supervisor ---------------------------------------------------
void Send(StationRun& station, StationFrame kind, uint8_t flag, const void* payload, uint32_t length) {
    station.LastSentMs = MonotonicMs();
    // The supervisor is gone: nothing is left to report to.
    if (!SendFrame(StationReportFd, kind, flag, payload, length, station.LastSentMs))
        RequestHostStop(&station.Seams.Host);
}

// What the station could not get to run; the supervisor decides whether it
// is started again.
void SendFailure(StationRun& station, const std::string& what) {
    Send(station, StationFrame::Failed, 0, what.data(), uint32_t(what.size()));
}

void SendState(StationRun& station, StationPhase phase, int value) {
    const StationState state = {phase, int32_t(value)};
    Send(station, StationFrame::State, 0, &state, sizeof state);
}

void SendAliveIfDue(StationRun& station) {
    if (uint32_t(MonotonicMs() - station.LastSentMs) >= AliveIntervalMs)
        Send(station, StationFrame::Alive, 0, nullptr, 0);
}

void AwaitRecordAck(StationRun& station) {
    for (;;) {
        pollfd p = {StationAckFd, POLLIN, 0};
        if (poll(&p, 1, AckPollMs) > 0) {
            char ack;
            const ssize_t n = read(StationAckFd, &ack, 1);
            if (n == 1) return;
            if (n == 0) RequestHostStop(&station.Seams.Host);  // the supervisor is gone
        }
        ThrowIfStopRequested(&station.Seams.Host);
        SendAliveIfDue(station);
    }
}

// --require-scan: the adapter is open; the device is looked for once the
// supervisor says the unit is scanned.
void AwaitScan(StationRun& station) {
    SendState(station, StationPhase::ScanWanted, 0);
    Send(station, StationFrame::ScanWanted, 0, nullptr, 0);
    for (;;) {
        // Asked to finish: no unit is in progress while it waits.
        if (DrainStopDue(&station.Drain)) RequestHostStop(&station.Seams.Host);
        ThrowIfStopRequested(&station.Seams.Host);
        pollfd p = {StationAckFd, POLLIN, 0};
        if (poll(&p, 1, AckPollMs) > 0) {
            char granted;
            const ssize_t n = read(StationAckFd, &granted, 1);
            if (n == 1 && granted == ScanGranted) break;
            if (n == 0) RequestHostStop(&station.Seams.Host);  // the supervisor is gone
        }
        SendAliveIfDue(station);
    }
    SendState(station, StationPhase::Searching, 0);
}

// ---- The attempt, from its events -------------------------------------------------
void NoteAdapter(StationRun& station, const OpenedAdapter& adapter) {
    char serial[AdapterSerialSize] = {};
    std::snprintf(serial, sizeof serial, "%s", adapter.SerialNumber);
    if (std::strcmp(serial, station.AdapterSerial) == 0) return;
    std::memcpy(station.AdapterSerial, serial, sizeof serial);
    Send(station, StationFrame::Adapter, 0, station.AdapterSerial, uint32_t(std::strlen(station.AdapterSerial)));
}

void NoteIdentity(StationRun& station, const ReadIdentity& id) {
    char line[3 + IdentityTextSize] = "ID ";
    std::snprintf(line + 3, sizeof line - 3, "%s", id.Text);
    Send(station, StationFrame::Identity, 0, line, uint32_t(std::strlen(line)));
}

// An attempt past detection has ended: the supervisor records it, and the
// next attempt starts only once the record holds it.
void RecordAttempt(void* context, const AttemptFacts& facts) {
    StationRun& station = Of(context);
    Send(station, StationFrame::Attempt, 0, &facts, sizeof facts);
    AwaitRecordAck(station);
    // Asked to finish: this was the unit; the worker stops at its next wait.
    UnitRecorded(&station.Drain);
    if (DrainStopDue(&station.Drain)) RequestHostStop(&station.Seams.Host);
}

// A stop cut the attempt short: it is recorded as interrupted, the stop
// already under way (so the wait neither throws nor outlasts the grace).
void RecordInterruptedAttempt(StationRun& station) {
    AttemptFacts facts;
    if (!TakeInterruptedAttempt(&station.Recorder, &facts)) return;
    if (!SendFrame(StationReportFd, StationFrame::Attempt, 0, &facts, sizeof facts, MonotonicMs())) return;
    pollfd p = {StationAckFd, POLLIN, 0};
    if (poll(&p, 1, InterruptedAckMs) > 0) {
        char ack;
        [[maybe_unused]] ssize_t n = read(StationAckFd, &ack, 1);
    }
}

void Listen(void* context, const AttemptEvent& e) {
    StationRun& station = Of(context);
    DrainHear(&station.Drain, e);
    switch (e.Kind) {
    case AttemptEventKind::AttemptStarted:
        SendState(station, StationPhase::OpeningAdapter, 0);
        break;
    case AttemptEventKind::SleepTold:
        // Polling for the adapter: it is not there (or cannot be opened).
        if (e.Pause.Reason == SleepReason::AdapterPoll) SendState(station, StationPhase::WaitingForAdapter, 0);
        break;
    case AttemptEventKind::AdapterOpened:
        NoteAdapter(station, e.Adapter);
        SendState(station, StationPhase::Searching, 0);
        if (station.Run.RequireScan) AwaitScan(station);
        break;
    case AttemptEventKind::DeviceFound:
        SendState(station, StationPhase::Identity, 0);
        break;
    case AttemptEventKind::IdentityRead:
        NoteIdentity(station, e.Identity);
        break;
    case AttemptEventKind::ImageChosen:
        station.LastPercent = -1;
        break;
    case AttemptEventKind::Progress:
        if (e.Percent != station.LastPercent) SendState(station, StationPhase::Programming, e.Percent);
        station.LastPercent = e.Percent;
        break;
    default:
        break;
    }
}

// Attached after the recorder, so that it hears each event once the
// attempt's facts hold it: what the attempt did so far goes to the
// supervisor as it goes (a station that dies mid-attempt is recorded from
// it), and an ended attempt's state only once the record holds the attempt.
void ListenAfterRecorder(void* context, const AttemptEvent& e) {
    StationRun& station = Of(context);
    switch (e.Kind) {
    case AttemptEventKind::DeviceFound:
    case AttemptEventKind::IdentityRead:
    case AttemptEventKind::BridgeTaken:
    case AttemptEventKind::BridgedDone:
    case AttemptEventKind::ImageChosen:
    case AttemptEventKind::RecordSent:
    case AttemptEventKind::RecordRetried:
    case AttemptEventKind::Progress: {
        AttemptFacts facts;
        if (AttemptSoFar(&station.Recorder, &facts)) Send(station, StationFrame::SoFar, 0, &facts, sizeof facts);
        break;
    }
    case AttemptEventKind::AttemptEnded:
        if (e.End.Result == OutcomeCode(AttemptResult::AttemptDone)) SendState(station, StationPhase::Done, 0);
        else if (e.End.Result != OutcomeCode(AttemptResult::AttemptRepeat)) SendState(station, StationPhase::Error, e.End.Result);
        break;
    default:
        break;
    }
}

// ---- Hooks, on the worker thread ----------------------------------------------------------
void SeePane(void* context, const char* text, bool replaced) {
    StationRun& station = Of(context);
    if (!text) Send(station, StationFrame::Clear, 0, nullptr, 0);
    else Send(station, StationFrame::Pane, replaced ? 1 : 0, text, uint32_t(std::strlen(text)));
}

// Station mode asks nothing: every device is followed by the next one.
int AnswerYesAlways(void*, const char*, const char*) { return AnswerYes; }

void ShowErrorAsBlock(StationRun& station, const char* text, const char* caption) {
    char block[MaxFramePayload];
    const size_t c = std::min(std::strlen(caption), sizeof block - 2);
    std::memcpy(block, caption, c);
    block[c] = '\0';
    const size_t t = std::min(std::strlen(text), sizeof block - c - 1);
    std::memcpy(block + c + 1, text, t);
    Send(station, StationFrame::Block, 0, block, uint32_t(c + 1 + t));
}

void ShowErrorBox(void* context, const char* text, const char* caption) {
    ShowErrorAsBlock(Of(context), text, caption);
}

// The port is not there, or can never serve: the pane says so before the
// adapter's own lines, and the supervisor's stderr gets a refusal, as the
// single updater's does.
void TellPort(void* context, const TtyPortRefusal& notice) {
    const std::string message = AppendPortNotice(notice);
    if (!message.empty()) Send(Of(context), StationFrame::Message, 0, message.data(), uint32_t(message.size()));
}

void BeforeEverySleep(void* context) {
    StationRun& station = Of(context);
    // Asked to finish with no unit in progress: this wait is the last.
    if (DrainStopDue(&station.Drain)) RequestHostStop(&station.Seams.Host);
    if (station.Run.Simulate) TechnicianTurn(&station.Seams.Tech);
    SendAliveIfDue(station);
    if (!station.Run.Simulate && station.Run.Once) StopIfPortRefused(&station.Seams.Tty);
}

// Long pauses in pieces, so that the station keeps reporting through them.
void SleepInPieces(void* context, uint32_t ms) {
    do {
        const uint32_t piece = ms < SleepPieceMs ? ms : SleepPieceMs;
        PosixHostServices()->SleepMs(context, piece);
        ms -= piece;
    } while (ms > 0);
}

// How the worker's run ended, told before the adapter is closed: a stop
// records what was under way, an end of its own goes to the supervisor.
void TellRunEnd(void* context, const WorkerRunEnd& end) {
    StationRun& station = Of(context);
    switch (end.How) {
    case WorkerEnd::Stopped:
        RecordInterruptedAttempt(station);
        break;
    case WorkerEnd::AttemptReported:
    case WorkerEnd::PortRefused: {
        const int32_t status = end.Status;
        Send(station, StationFrame::Finished, 0, &status, sizeof status);
        break;
    }
    case WorkerEnd::NoResources:
        SendFailure(station, end.Failure);
        break;
    case WorkerEnd::Declined:
        break;
    }
}

void WorkerMain(StationRun* station) {
    // Stopped before it ended of itself: the status of the supervisor's stop.
    const WorkerRunEnd end = RunWorker({.Once = station->Run.Once,
                                        .StoppedStatus = ExitStatusOfSignal(SIGTERM),
                                        .Ending = TellRunEnd,
                                        .Context = station});
    station->WorkerCode = end.Status;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(station->DoneFd, &one, sizeof one);
}
}  // namespace

int RunStation(const Options& run) {
    // What the hooks, the listeners and the worker share; it outlives them.
    const auto owned = std::make_unique<StationRun>(run);
    StationRun& station = *owned;
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, DrainSignal}) sigaddset(&signals, sig);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);  // the supervisor stops and continues its stations itself
    const pid_t supervisor = getppid();
    const int signalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        SendFailure(station, FailedCall("signalfd", errno));
        return ExitNoResources;
    }
    station.DoneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (station.DoneFd < 0) {
        SendFailure(station, FailedCall("eventfd", errno));
        return ExitNoResources;
    }

    CoreStart start;
    start.Simulate = run.Simulate;
    start.Scenario = run.Scenario;
    start.FirstSerial = uint16_t((run.StationRole - 1) * SerialsPerStation + 1);
    start.Mix = run.Mix;  // each station draws its own devices, at its own pace
    start.MixStation = run.StationRole;
    start.PortPath = run.PortPath;
    start.Hooks.Context = &station;
    start.Hooks.AskYesNo = AnswerYesAlways;
    start.Hooks.ShowError = ShowErrorBox;
    start.Hooks.BeforeSleep = BeforeEverySleep;
    // Simulated adapters are told apart by their serial numbers, as real ones are.
    char serial[AdapterSerialSize];
    std::snprintf(serial, sizeof serial, "ZS%06d", run.StationRole);
    start.SimulatedSerial = serial;
    if (run.TracePath) {
        char error[1024], simulated[32];
        std::snprintf(simulated, sizeof simulated, "sim-%d", run.StationRole);
        if (StartLineTrace(&station.Trace, run.TracePath, run.Simulate ? simulated : run.PortPath, error, sizeof error))
            start.Trace = &station.Trace;
        else
            ShowErrorAsBlock(station, error, "Line trace");
    }
    StartCore(&station.Seams, start);
    station.Services = *PosixHostServices();
    station.Services.SleepMs = SleepInPieces;
    InstallHost(&station.Services, &station.Seams.Host);
    if (!run.Simulate) SetTtyPortWatcher(&station.Seams.Tty, TellPort, &station);
    SetStatusPaneObserver(SeePane, &station);
    AddAttemptListener(Listen, &station);
    StartAttemptRecorder(&station.Recorder, {.UtcMs = UtcNowMs, .MonotonicMs = MonotonicMs}, RecordAttempt,
                         &station);
    // Each attempt's line names the station's trace by its name in the folder.
    if (start.Trace) SetRecorderTraceFile(&station.Recorder, TraceFileName(run.TracePath));
    ListenWithRecorder(&station.Recorder);
    AddAttemptListener(ListenAfterRecorder, &station);
    SendState(station, StationPhase::Starting, 0);

    std::thread worker;
    try {
        worker = std::thread(WorkerMain, &station);
    } catch (const std::system_error& e) {
        SendFailure(station, "the update's thread: " + FailureText(e));
        return ExitNoResources;
    }
    StationStop stage = StationStop::Running;
    bool stopping = false;
    int stopCode = 0;
    const auto graceEnd = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(StopGraceMs); };
    auto deadline = graceEnd();
    for (;;) {
        pollfd fds[2] = {{station.DoneFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        poll(fds, 2, stopping ? 100 : -1);
        if (fds[0].revents & POLLIN) break;
        signalfd_siginfo info;
        while (read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
            const int sig = int(info.ssi_signo);
            const SignalFrom from = getppid() != supervisor            ? SignalFrom::SupervisorGone
                                    : pid_t(info.ssi_pid) == supervisor ? SignalFrom::Supervisor
                                                                        : SignalFrom::Other;
            switch (StationAskedBy(sig, from, stage)) {
            case StationAsk::Nothing:
                break;
            case StationAsk::Finish:
                stage = StationStop::Finishing;
                stopCode = ExitStatusOfSignal(SIGTERM);
                AskToFinish(&station.Drain);
                break;
            case StationAsk::AtOnce:
                stage = StationStop::AtOnce;
                stopping = true;
                stopCode = ExitStatusOfSignal(sig == DrainSignal ? SIGTERM : sig);
                deadline = graceEnd();
                RequestHostStop(&station.Seams.Host);
                break;
            case StationAsk::ExitNow:  // asked twice: do not wait any longer
                FlushLineTrace(&station.Trace);
                ReleaseTtyPortLock();
                _exit(stopCode);
            }
        }
        if (stopping && std::chrono::steady_clock::now() > deadline) {
            FlushLineTrace(&station.Trace);
            ReleaseTtyPortLock();
            _exit(stopCode);
        }
    }
    worker.join();
    if (start.Trace) StopLineTrace(start.Trace);
    RemoveAttemptListener(ListenAfterRecorder, &station);
    ReleaseTtyPortLock();
    StopAttemptRecorder(&station.Recorder);
    RemoveAttemptListener(Listen, &station);
    SetStatusPaneObserver(nullptr, nullptr);
    return stopping ? stopCode : station.WorkerCode;
}
