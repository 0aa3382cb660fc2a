// The record's lines of station mode.
#include "cli/station/supervisor_record.h"

#include <cstdio>
#include <string>

#include "cli/exit_status.h"
#include "cli/station/attempt_hook.h"
#include "cli/station/station_frames.h"
#include "cli/station/station_processes.h"
#include "cli/station/supervisor_events.h"
#include "cli/station/supervisor_job.h"
#include "cli/station/supervisor_overview.h"
#include "platform/posix/host_posix.h"
#include "record/outcomes.h"
#include "record/printable.h"

void NoteWriter(Supervisor& sv) {
    StartRecordWriter(&sv.Writer, {.Platform = PosixRecordPlatform(),
                                   .Context = &sv.Record,
                                   .ProgramName = "zepran",
                                   .Operator = sv.Run->Operator,
                                   .Lot = sv.Run->Lot,
                                   .WorkOrder = sv.Run->WorkOrder,
                                   .Simulated = sv.Run->Simulate});
}

namespace {
void TakeJob(Supervisor& sv, const JobTexts& job) {
    auto text = [](const std::string& t) { return t.empty() ? nullptr : t.c_str(); };
    sv.Writer.Setup.Operator = text(job.Operator);
    sv.Writer.Setup.Lot = text(job.Lot);
    sv.Writer.Setup.WorkOrder = text(job.WorkOrder);
}

// After a line went out, or failed to: a rotation noticed on the way, and
// a record that failed, which ends station mode.
bool AfterLine(Supervisor& sv, bool written, const char* failure) {
    if (sv.Record.Moved) RecordReopened(sv);
    if (written) return true;
    sv.RecordFailed = true;
    EndStationMode(sv, RecordMessage(sv.Record.Path, failure) + "; station mode ends", ExitOutputFailed);
    return false;
}
}  // namespace

bool RecordEvent(Supervisor& sv, const Station* s, const EventFacts& facts) {
    if (!sv.Recording || sv.RecordFailed) return !sv.RecordFailed;
    TakeJob(sv, sv.Job);
    char failure[RecordFailureSize];
    const bool written = WriteRecordLine(&sv.Writer, s ? s->Name : nullptr, s ? s->View.Label : nullptr, EventLine,
                                         &facts, failure);
    return AfterLine(sv, written, failure);
}

bool RecordLine(Supervisor& sv, Station& s, const AttemptFacts& facts) {
    ++s.View.Outcomes[int(OutcomeClassOf(facts.Outcome))];
    // The station says nothing more of an attempt cut short: its row does.
    if (facts.Outcome == InterruptedOutcome) TakeState(sv, s, {StationPhase::Error, InterruptedOutcome});
    s.HasSoFar = false;
    sv.Dirty = true;
    // Once the record has failed, no station is told its attempt is safe.
    if (sv.FatalCode >= 0) return false;
    if (!sv.Recording) return true;
    // The job's texts of this attempt, as it found its device.
    TakeJob(sv, AttemptJob(sv, s));
    char failure[RecordFailureSize];
    AttemptFacts line = facts;
    line.HasScanner = s.Scanner.Path != nullptr;
    std::snprintf(line.UnitSerial, sizeof line.UnitSerial, "%s", AttemptUnitSerial(s.Scanner.Scan));
    const bool written = WriteRecordLine(&sv.Writer, s.Name, s.View.Label, AttemptLine, &line, failure);
    s.AttemptJobTaken = false;
    if (written) {
        ScanAttemptEnded(&s.Scanner.Scan, OutcomeClassOf(facts.Outcome) == OutcomeClass::Repeated);
        ShowUnitScan(sv, s);
        OfferAttemptHook(sv, s, sv.Writer.Line);
    }
    return AfterLine(sv, written, failure);
}

void RecordCutAttempt(Supervisor& sv, Station& s) {
    if (!s.HasSoFar) return;
    AttemptFacts facts = s.SoFar;
    facts.Outcome = InterruptedOutcome;
    facts.Why = Cause::None;
    facts.EndedMs = UtcNowMs();
    facts.DurationMs += MonotonicMs() - s.SoFarAtMs;
    RecordLine(sv, s, facts);
}
