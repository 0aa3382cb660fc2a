// The stations of the run, their ends and the --all rescan.
#include "cli/station/station_roster.h"

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/station/attempt_hook.h"
#include "cli/station/station_frames.h"
#include "cli/ports.h"
#include "cli/station/station_processes.h"
#include "cli/station/supervisor_events.h"
#include "cli/station/supervisor_overview.h"
#include "cli/station/supervisor_record.h"
#include "cli/terminal/terminal.h"

namespace {
// The station's own file in the trace folder, named for the station as the
// overview shows it (a character a file name should not hold as '_').
std::string TraceFileOf(Supervisor& sv, const Station& s) {
    std::string name = ShownName(s.View);
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')) c = '_';
    if (name.empty() || name[0] == '.') name = "station-" + name;
    std::string path = std::string(sv.Run->TracePath) + "/" + name + ".trace";
    // Two names that differ only in such characters get files of their own.
    for (int i = 0, n = 2; i < sv.StationCount; ++i)
        if (&sv.Stations[i] != &s && sv.Stations[i].TracePath == path) {
            path = std::string(sv.Run->TracePath) + "/" + name + "-" + std::to_string(n++) + ".trace";
            i = -1;
        }
    return path;
}

void Ended(Supervisor& sv, Station& s, int status, uint32_t now) {
    if (s.ReportFd >= 0) ReadStation(sv, s);  // what it said before it ended
    RecordCutAttempt(sv, s);
    CloseStationPipes(s);
    const bool silent = s.Watch.Killed;
    WatchEnded(&s.Watch, now);
    s.Pid = -1;
    std::string failure;
    std::swap(failure, s.Failure);
    if (failure.empty() && WIFEXITED(status) && WEXITSTATUS(status) == StationNotStarted)
        failure = "exit status " + std::to_string(StationNotStarted);
    if (sv.Stopping || sv.Draining) {
        // Ended in the stop: an attempt's end stays shown (the technician
        // unplugs that device), any other state is over.
        if (s.View.State.Phase != StationPhase::Done && s.View.State.Phase != StationPhase::Error) {
            TakeState(sv, s, {StationPhase::Stopped, 0});
            if (sv.Draining && !sv.Stopping && !OverviewInPlace()) Print(LogLine(s.View, "stopped"));
        }
        return;
    }
    if (s.Watch.Finished) return;
    ++s.View.Restarts;
    sv.Dirty = true;
    if (silent) return;  // said when it was given up
    NoteFailure(sv, s, failure);
    if (!failure.empty()) return;
    char how[64];
    if (WIFSIGNALED(status)) std::snprintf(how, sizeof how, "signal %d", WTERMSIG(status));
    else std::snprintf(how, sizeof how, "exit status %d", WEXITSTATUS(status));
    StationEnded(sv, s, how);
}
}  // namespace

void AddStation(Supervisor& sv, const char* name, const char* serial, const char* label, bool byAll) {
    if (sv.StationCount == MaxStations) return;
    Station& s = sv.Stations[sv.StationCount++];
    std::snprintf(s.Name, sizeof s.Name, "%s", name);
    s.View.Name = s.Name;
    s.View.Label = label;
    s.View.ByAll = byAll;
    if (serial) std::snprintf(s.View.Serial, sizeof s.View.Serial, "%s", serial);
    if (sv.Run->TracePath) s.TracePath = TraceFileOf(sv, s);
    sv.Dirty = true;
}

void Reap(Supervisor& sv, uint32_t now) {
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        if (HookReaped(sv, pid, status)) continue;
        for (int i = 0; i < sv.StationCount; ++i)
            if (sv.Stations[i].Pid == pid) Ended(sv, sv.Stations[i], status, now);
    }
}

void Rescan(Supervisor& sv) {
    FoundAdapter found[MaxStations];
    const int n = FindAdapters(found, MaxStations);
    for (int i = 0; i < n; ++i) {
        bool known = false;
        for (int k = 0; k < sv.StationCount && !known; ++k) known = std::strcmp(sv.Stations[k].Name, found[i].Name) == 0;
        if (!known) AddStation(sv, found[i].Name, found[i].Serial, nullptr, true);
    }
}

bool AllFinished(Supervisor& sv) {
    if (sv.StationCount == 0) return false;
    for (int i = 0; i < sv.StationCount; ++i)
        if (!sv.Stations[i].Watch.Finished || sv.Stations[i].Watch.Running) return false;
    return true;
}

bool AnyRunning(Supervisor& sv) {
    for (int i = 0; i < sv.StationCount; ++i)
        if (sv.Stations[i].Watch.Running) return true;
    return false;
}
