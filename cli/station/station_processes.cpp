// Starting and ending the station processes.
#include "cli/station/station_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/exit_status.h"
#include "cli/run_failure.h"
#include "cli/station/supervisor_events.h"
#include "cli/station/supervisor_overview.h"
#include "cli/terminal/terminal.h"
#include "platform/posix/host_posix.h"
#include "record/printable.h"
#include "scenarios/scenarios.h"

namespace {
const char* ScenarioName(ScenarioId id) {
    for (int i = 0; i < ScenarioCount; ++i)
        if (Scenarios[i].Id == id) return Scenarios[i].Name;
    return "default";
}

// What a station's process says before it ends when it cannot become the
// station: after the fork only async-signal-safe calls, so the error number
// goes as it is, in the frame's flag.
[[noreturn]] void NotStarted(int reportFd, const char* call, int error) {
    SendFrame(reportFd, StationFrame::Failed, uint8_t(error), call, uint32_t(std::strlen(call)), MonotonicMs());
    _exit(StationNotStarted);
}
}  // namespace

std::string StartStation(Supervisor& sv, const Options& run, int index, uint32_t now) {
    Station& s = sv.Stations[index];
    // Everything the new process needs is made before the fork.
    const std::string role = "--station-role=" + std::to_string(index + 1);
    const std::string where = run.Simulate ? std::string("--simulate=") + ScenarioName(run.Scenario)
                                           : std::string("--port=") + s.Name;
    const std::string trace = "--trace=" + s.TracePath;
    const std::string mix = "--mix=" + std::to_string(run.Mix.Seed);
    const std::string rates = std::string("--mix-rates=") + (run.MixRatesText ? run.MixRatesText : "");
    const char* argv[9] = {sv.SelfPath.c_str(), role.c_str(), where.c_str()};
    int argc = 3;
    if (run.Once) argv[argc++] = "--once";
    if (!s.TracePath.empty()) argv[argc++] = trace.c_str();
    if (run.Mix.On) argv[argc++] = mix.c_str();
    if (run.MixRatesText) argv[argc++] = rates.c_str();
    if (run.RequireScan) argv[argc++] = "--require-scan";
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
        const int self = fcntl(sv.SelfFd, F_DUPFD_CLOEXEC, above);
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
    sv.Dirty = true;
    return "";
}

void StopAll(Supervisor& sv, int sig) {
    for (int i = 0; i < sv.StationCount; ++i)
        if (sv.Stations[i].Watch.Running) kill(sv.Stations[i].Pid, sig);
}

void BeginStop(Supervisor& sv, int code) {
    if (sv.Stopping) return;
    sv.Stopping = true;
    sv.StopCode = code;
    sv.StopStartedMs = MonotonicMs();
    StopAll(sv, SIGTERM);
}

void BeginDrain(Supervisor& sv, int code) {
    if (sv.Draining || sv.Stopping) return;
    sv.Draining = true;
    sv.DrainCode = code;
    sv.DrainStartedMs = MonotonicMs();
    for (int i = 0; i < sv.StationCount; ++i) sv.Stations[i].View.Draining = true;
    StopAll(sv, DrainSignal);
    sv.Dirty = true;
}

void EndStationMode(Supervisor& sv, const std::string& message, int code) {
    if (sv.FatalCode >= 0) return;  // said once
    // On stderr in any case, with its time where it is not the terminal's.
    if (!Notice(sv, message)) WriteErr(message + "\n");
    sv.FatalCode = code;
    sv.FatalMessage = message;
    BeginStop(sv, code);
}

void NoteFailure(Supervisor& sv, Station& s, const std::string& failure) {
    if (failure.empty()) {
        s.LastFailure.clear();
        return;
    }
    if (failure == s.LastFailure) {
        EndStationMode(sv, "zepran: could not start its stations: " + Printable(s.Name) + ": " + failure, ExitNoResources);
        return;
    }
    s.LastFailure = failure;
    StationStartFailed(sv, s, failure);
}
