// The record's lines of station mode.
#include "cli/station/supervisor_record.h"

#include <cstdio>
#include <string>

#include "cli/exit_status.h"
#include "cli/station/attempt_hook.h"
#include "cli/station/station_frames.h"
#include "cli/station/station_processes.h"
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
                                   .WorkOrder = sv.Run->WorkOrder});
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
    const JobTexts& job = AttemptJob(sv, s);
    auto text = [](const std::string& t) { return t.empty() ? nullptr : t.c_str(); };
    sv.Writer.Setup.Operator = text(job.Operator);
    sv.Writer.Setup.Lot = text(job.Lot);
    sv.Writer.Setup.WorkOrder = text(job.WorkOrder);
    char failure[RecordFailureSize];
    AttemptFacts line = facts;
    line.HasScanner = s.Scanner.Path != nullptr;
    std::snprintf(line.UnitSerial, sizeof line.UnitSerial, "%s", AttemptUnitSerial(s.Scanner.Scan));
    const bool written = WriteRecordLine(&sv.Writer, s.Name, s.View.Label, AttemptLine, &line, failure);
    s.AttemptJobTaken = false;
    if (sv.Record.Moved) {
        const std::string path = Printable(sv.Record.Path);
        Notice(sv, "zepran: the record " + path + " was removed or moved away; the record goes on in a new file at " + path);
    }
    if (written) {
        ScanAttemptEnded(&s.Scanner.Scan, OutcomeClassOf(facts.Outcome) == OutcomeClass::Repeated);
        OfferAttemptHook(sv, s, sv.Writer.Line);
        return true;
    }
    EndStationMode(sv, RecordMessage(sv.Record.Path, failure) + "; station mode ends", ExitOutputFailed);
    return false;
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
