// Station mode's own events, as notices and as the record's event lines.
#include "cli/station/supervisor_events.h"

#include <csignal>
#include <cstring>
#include <string>

#include "cli/station/overview.h"
#include "cli/station/supervisor_overview.h"
#include "cli/station/supervisor_record.h"
#include "cli/terminal/terminal.h"
#include "platform/posix/host_posix.h"
#include "record/printable.h"

namespace {
// Turns what happens in station mode into one sentence and a set of facts. Most functions pass
// both to EventHappened, which shows the sentence through Notice and then writes it with
// RecordEvent; the start, the end and a refused port go through Recorded, which only writes the
// record, and DrainFinished only shows a notice. The time and text are filled in at that last
// step, so callers give just the facts of their event. The wording reads the supervisor's state,
// so fields such as DrainLimitMs, Job or StopCode must be set before the call.
std::string SignalName(int sig) {
    switch (sig) {
    case SIGINT: return "Ctrl-C (SIGINT)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "a hang-up (SIGHUP)";
    case SIGQUIT: return "SIGQUIT";
    }
    return "signal " + std::to_string(sig);
}

// The signal as the record names it ("SIGINT"), or null for none.
const char* SignalAbbreviation(int sig) {
    // One buffer shared by all calls: the result holds only until the next call, so it must be
    // written out before another signal is named.
    static char name[24];
    // sigabbrev_np gives the name without its prefix ("INT" for 2) and null for an unknown number;
    // 0, meaning no signal, is kept from it.
    const char* abbreviation = sig > 0 ? sigabbrev_np(sig) : nullptr;
    if (!abbreviation) return nullptr;
    std::snprintf(name, sizeof name, "SIG%s", abbreviation);
    return name;
}

// The signal behind a signal's exit status (128 + its number), or 0.
int SignalOfStatus(int status) { return status > 128 && status < 128 + 65 ? status - 128 : 0; }

// Rounds up, so a limit is never told shorter than it is: 1500 ms gives (1500 + 999) / 1000 = 2 s.
std::string Seconds(uint32_t ms) { return std::to_string((ms + 999) / 1000) + " s"; }

// How long a wait lasted, in the largest units that say it.
std::string Lasted(uint32_t ms) {
    // Rounds down and drops the smaller units: 125000 ms is "2 min 5 s", and 7500000 ms is 7500 s,
    // told as "2 h 5 min".
    const uint32_t s = ms / 1000;
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
}

// An event the record keeps that shows no notice of its own.
void Recorded(Supervisor& sv, Station* s, const std::string& text, EventFacts facts) {
    facts.TimeMs = UtcNowMs();
    // Text points into the caller's string, which must live until RecordEvent returns.
    facts.Text = text.c_str();
    RecordEvent(sv, s, facts);
}
}  // namespace

void EventHappened(Supervisor& sv, Station* s, const std::string& text, EventFacts facts) {
    // Shown before it is recorded, so the words appear even when no record is kept or writing it
    // fails.
    Notice(sv, text);
    facts.TimeMs = UtcNowMs();
    facts.Text = text.c_str();
    RecordEvent(sv, s, facts);
}

void StationModeStarted(Supervisor& sv) {
    std::string options;
    // Starts at 1 to leave out the program's own name; the space goes before each argument but the
    // first.
    for (int i = 1; i < sv.Run->ArgCount; ++i) options += (i > 1 ? " " : "") + std::string(sv.Run->Args[i]);
    Recorded(sv, nullptr, "zepran: station mode started with " + std::to_string(sv.StationCount) + " station(s)",
             {.Event = "started", .Stations = sv.StationCount, .Options = options.c_str()});
}

void DrainBegun(Supervisor& sv, int sig) {
    EventHappened(sv, nullptr,
             "zepran: " + SignalName(sig) + ": stopping after the units in progress (for at most " +
                 Seconds(sv.DrainLimitMs) + "; a second Ctrl-C or SIGTERM stops at once)",
             {.Event = "drain_begun", .Signal = SignalAbbreviation(sig), .LimitMs = sv.DrainLimitMs});
    if (OverviewInPlace()) return;  // the rows say which stations finish
    for (int i = 0; i < sv.StationCount; ++i) {
        StationView& v = sv.Stations[i].View;
        // Only these two phases count as a unit in progress; a station in another phase gets no
        // line.
        if (v.State.Phase == StationPhase::Identity || v.State.Phase == StationPhase::Programming)
            Print(StationLogEndOfBatch(v) + LogLine(v, "finishing the unit in progress"));
    }
}

void StopAtOnceBegun(Supervisor& sv, StopWhy why, int sig) {
    switch (why) {
    case StopWhy::Signal:
        break;  // the run's end says it
    case StopWhy::SecondSignal:
        EventHappened(sv, nullptr,
                 "zepran: " + SignalName(sig) + " again: stopping at once; a unit cut short is recorded as interrupted",
                 {.Event = "stopping_at_once", .How = "second_signal", .Signal = SignalAbbreviation(sig)});
        break;
    case StopWhy::DrainTimeUp:
        // Here the limit is recorded in place of a signal, and `sig` goes unused.
        EventHappened(sv, nullptr,
                 "zepran: the units in progress took longer than " + Seconds(sv.DrainLimitMs) +
                     " (--drain-timeout): stopping at once; a unit cut short is recorded as interrupted",
                 {.Event = "stopping_at_once", .How = "drain_timeout", .LimitMs = sv.DrainLimitMs});
        break;
    }
}

void DrainFinished(Supervisor& sv) { Notice(sv, "zepran: every unit in progress is finished and recorded"); }

void StationModeEnded(Supervisor& sv, uint32_t runMs, int status) {
    // A log's summary is not cut to a terminal's width.
    constexpr int SummaryLogColumns = 1000;
    WriteOut(SummaryText(sv.Views, sv.StationCount, OverviewInPlace() ? TerminalColumns() : SummaryLogColumns, runMs));
    const char* how = "once";  // every station's --once attempt done
    std::string text = "zepran: station mode ended: every station's attempt is done";
    int sig = 0;
    // The order decides which ending is told when several hold: an error comes before a stop, and
    // a drain cut short by a stop at once counts as "at_once". A negative FatalCode means no
    // error.
    if (sv.FatalCode >= 0) {
        how = "error";
        text = sv.FatalMessage;
    } else if (sv.Stopping) {
        how = "at_once";
        // Status 130 gives signal 2, SIGINT; a code outside 129 to 192 gives 0, and then neither
        // the text nor the record names a signal.
        sig = SignalOfStatus(sv.StopCode);
        text = "zepran: station mode ended: stopped at once";
    } else if (sv.Draining) {
        how = "drained";
        sig = SignalOfStatus(sv.DrainCode);
        text = "zepran: station mode ended: every unit in progress finished and recorded";
    }
    if (sig) text += " (" + SignalName(sig) + ")";
    // When the record itself failed, RecordEvent writes nothing here, and the run has no "stopped"
    // line.
    Recorded(sv, nullptr, text,
             {.Event = "stopped", .How = how, .Signal = SignalAbbreviation(sig), .Status = status, .ForMs = runMs});
}

// The words come from sv.Job, so the new texts must be in place before this call; the earlier ones
// are not used.
void JobTextsChanged(Supervisor& sv, const JobTexts&) {
    EventHappened(sv, nullptr,
             "zepran: the job from " + Printable(sv.Run->JobFilePath) + ": " + JobTextsText(sv.Job) +
                 "; each attempt that finds its device from now on takes it",
             {.Event = "job_changed"});
}

void JobFileRefused(Supervisor& sv, const std::string& why) {
    EventHappened(sv, nullptr,
             "zepran: the job file " + Printable(sv.Run->JobFilePath) + " " + why + "; the job stays " +
                 JobTextsText(sv.Job),
             {.Event = "job_file_refused"});
}

void StationEnded(Supervisor& sv, Station& s, const std::string& how) {
    EventHappened(sv, &s, LogName(s.View) + ": the station ended (" + how + "); it starts again",
             {.Event = "station_ended", .How = how.c_str()});
}

// Recorded under the same event name as StationEnded, told apart by How being "silent". The notice
// drops part seconds (59999 ms reads 59 s), while ForMs keeps the exact time.
void StationSilent(Supervisor& sv, Station& s, uint32_t silentMs) {
    EventHappened(sv, &s,
             LogName(s.View) + ": the station sent nothing for " + std::to_string(silentMs / 1000) + " s; it starts again",
             {.Event = "station_ended", .How = "silent", .ForMs = silentMs});
}

void StationStartFailed(Supervisor& sv, Station& s, const std::string& failure) {
    EventHappened(sv, &s, Printable(s.Name) + ": the station could not start (" + failure + "); it starts again",
             {.Event = "station_not_started", .How = failure.c_str()});
}

void AdapterMissing(Supervisor& sv, Station& s) {
    EventHappened(sv, &s, LogName(s.View) + ": no adapter; the station waits for one", {.Event = "adapter_missing"});
}

void AdapterBack(Supervisor& sv, Station& s) {
    // AdapterMissingMs must hold the moment the adapter was lost; AdapterMissing does not set it.
    const uint32_t missing = MonotonicMs() - s.AdapterMissingMs;
    EventHappened(sv, &s, LogName(s.View) + ": the adapter is back after " + Lasted(missing),
             {.Event = "adapter_back", .ForMs = missing});
}

void PortRefused(Supervisor& sv, Station& s, const std::string& line) {
    Recorded(sv, &s, line, {.Event = "port_refused"});
}

// AfterLine calls this when sv.Record.Moved is set, and the event written here passes through
// AfterLine again. Moved must be clear by then, or the two would call each other without end.
void RecordReopened(Supervisor& sv) {
    const std::string path = Printable(sv.Record.Path);
    // In the new file, after the line that found it.
    EventHappened(sv, nullptr,
             "zepran: the record " + path + " was removed or moved away; the record goes on in a new file at " + path,
             {.Event = "record_reopened"});
}
