// The result hook's processes: started, timed, killed and reaped by the
// supervisor's loop.
#include "cli/station/attempt_hook.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "cli/station/hook_events.h"
#include "cli/station/supervisor_state.h"
#include "platform/posix/host_posix.h"
#include "record/outcomes.h"
#include "recordread/line_reader.h"

extern char** environ;

namespace {
std::string Text(const TextFact& t) { return t ? std::string(*t) : std::string(); }

// The line as a file the hook reads at its own pace: a hook that reads
// nothing, or reads late, holds up no writer, and no SIGPIPE comes of it.
int LineFile(const std::string& line) {
    const int fd = memfd_create("zepran-hook-line", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        done += size_t(n);
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Starts the hook for `line`; its pid, or -1 with errno.
pid_t Spawn(const Options& run, const std::vector<std::string>& env, const std::string& line) {
    const int input = LineFile(line);
    if (input < 0) return -1;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(run.HookPath));
    for (int i = 0; i < run.HookArgCount; ++i) argv.push_back(const_cast<char*>(run.HookArgs[i]));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, input, 0);
    // Its output is its own to keep (a wrapper that logs): a flood fills no
    // pipe and no terminal of the station's.
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, killed whole at the timeout, and apart from the
    // terminal's Ctrl-C: a drain lets it finish. The supervisor's blocked
    // and ignored signals are not the hook's.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, run.HookPath, &files, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    close(input);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

// Starts the hook for `line` at station `s`, or says why it could not.
void Start(Supervisor& sv, Station& s, const std::string& line, uint32_t nowMs) {
    std::string id;
    const std::vector<std::string> env = HookEnvironment(environ, line.c_str(), &id);
    if (env.empty()) {
        HookNotStarted(sv, s, id, "its record line could not be read back");
        return;
    }
    const pid_t pid = Spawn(*sv.Run, env, line);
    if (pid < 0) {
        HookNotStarted(sv, s, id, std::strerror(errno));
        return;
    }
    s.Hook.Pid = pid;
    s.Hook.RunningId = id;
    HookStarted(&s.Hook.Slot, nowMs);
}
}  // namespace

std::vector<std::string> HookEnvironment(const char* const* inherited, const char* line, std::string* recordId) {
    static RecordLineReader reader;
    RecordFacts facts;
    if (!reader.Read(WithoutLineEnd(std::string_view(line).substr(0, std::strcspn(line, "\n"))), facts)) return {};
    std::vector<std::string> env;
    for (const char* const* e = inherited; e && *e; ++e)
        if (std::strncmp(*e, "ZEPRAN_", 7) != 0) env.emplace_back(*e);
    *recordId = Text(facts.RecordId);
    auto add = [&](const char* name, const std::string& value) { env.push_back(std::string(name) + "=" + value); };
    add("ZEPRAN_STATION", std::string(facts.Station));
    add("ZEPRAN_LABEL", Text(facts.Label));
    add("ZEPRAN_RECORD_ID", *recordId);
    add("ZEPRAN_OUTCOME", std::to_string(facts.Outcome));
    add("ZEPRAN_OUTCOME_TEXT", Text(facts.OutcomeText));
    add("ZEPRAN_CLASS", OutcomeClassName(OutcomeClassOf(facts.Outcome)));
    add("ZEPRAN_ID_TEXT", Text(facts.Device.IdText));
    add("ZEPRAN_IMAGE", Text(facts.Image.Name));
    add("ZEPRAN_IMAGE_VERSION", Text(facts.Image.Version));
    add("ZEPRAN_BRIDGED", facts.Bridged ? "1" : "0");
    add("ZEPRAN_ADAPTER_SERIAL", Text(facts.AdapterSerial));
    add("ZEPRAN_UNIT_SERIAL", Text(facts.UnitSerial));
    return env;
}

void OfferAttemptHook(Supervisor& sv, Station& s, const char* writtenLine) {
    if (!sv.Run->HookPath) return;
    // A copy: the hook's own events are lines of the record too, written
    // through the same writer whose line this is.
    const std::string line = writtenLine;
    switch (OfferHook(&s.Hook.Slot)) {
    case HookOffer::StartNow:
        Start(sv, s, line.c_str(), MonotonicMs());
        return;
    case HookOffer::WaitsOlderDropped: {
        std::string id;
        HookEnvironment(nullptr, s.Hook.WaitingLine.c_str(), &id);
        HookDropped(sv, s, id);
        break;
    }
    case HookOffer::Waits:
        break;
    }
    s.Hook.WaitingLine = line;
}

void LookAtHooks(Supervisor& sv, uint32_t nowMs) {
    if (!sv.Run->HookPath) return;
    for (int i = 0; i < sv.StationCount; ++i) {
        Station& s = sv.Stations[i];
        switch (NextHookAction(s.Hook.Slot, sv.Run->HookTimeoutMs, nowMs)) {
        case HookAction::KillTimedOut:
            kill(-s.Hook.Pid, SIGKILL);
            HookKilled(&s.Hook.Slot);
            break;
        case HookAction::StartWaiting: {
            const std::string line = std::move(s.Hook.WaitingLine);
            s.Hook.WaitingLine.clear();
            HookWaitingTaken(&s.Hook.Slot);
            Start(sv, s, line, nowMs);
            break;
        }
        case HookAction::None:
            break;
        }
    }
}

bool HookReaped(Supervisor& sv, pid_t pid, int status) {
    for (int i = 0; i < sv.StationCount; ++i) {
        Station& s = sv.Stations[i];
        if (!s.Hook.Slot.Running || s.Hook.Pid != pid) continue;
        const bool killed = s.Hook.Slot.Killed;
        HookEnded(&s.Hook.Slot);
        s.Hook.Pid = -1;
        if (killed) HookTimedOut(sv, s, s.Hook.RunningId);
        else if (WIFSIGNALED(status)) HookCrashed(sv, s, s.Hook.RunningId, WTERMSIG(status));
        else if (WEXITSTATUS(status) != 0) HookFailed(sv, s, s.Hook.RunningId, WEXITSTATUS(status));
        return true;
    }
    return false;
}

bool AnyHookBusy(const Supervisor& sv) {
    for (int i = 0; i < sv.StationCount; ++i)
        if (HookBusy(sv.Stations[i].Hook.Slot)) return true;
    return false;
}

void EndHooks(Supervisor& sv) {
    for (int i = 0; i < sv.StationCount; ++i) {
        Station& s = sv.Stations[i];
        if (s.Hook.Slot.Waiting) {
            std::string id;
            HookEnvironment(nullptr, s.Hook.WaitingLine.c_str(), &id);
            HookWaitingTaken(&s.Hook.Slot);
            HookNotRunAtStop(sv, s, id);
        }
        if (!s.Hook.Slot.Running) continue;
        kill(-s.Hook.Pid, SIGKILL);
        int status;
        while (waitpid(s.Hook.Pid, &status, 0) < 0 && errno == EINTR) {
        }
        HookEnded(&s.Hook.Slot);
        s.Hook.Pid = -1;
        HookKilledAtStop(sv, s, s.Hook.RunningId);
    }
}
