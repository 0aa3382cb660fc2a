// The record's lines of station mode.
#include "cli/station/supervisor_record.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cli/exit_status.h"
#include "cli/station/station_frames.h"
#include "cli/station/station_processes.h"
#include "cli/station/supervisor_overview.h"
#include "platform/posix/host_posix.h"
#include "record/outcomes.h"
#include "record/printable.h"
#include "record/program.h"

void NoteWriter(Supervisor& sv) {
    if (gethostname(sv.Host, sizeof sv.Host) != 0) std::snprintf(sv.Host, sizeof sv.Host, "unknown");
    sv.Host[sizeof sv.Host - 1] = '\0';
    CatalogueDigestText(sv.CatalogueDigest);
}

namespace {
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

size_t FormatLine(Supervisor& sv, const Station& s, const AttemptFacts& facts, char* line, size_t size) {
    char id[RecordIdSize];
    if (!NewRecordId(id)) return 0;
    RecordContext context = {};
    context.RecordId = id;
    context.Host = sv.Host;
    context.Station = s.Name;
    context.Label = s.View.Label;
    context.Operator = sv.Run->Operator;
    context.Lot = sv.Run->Lot;
    context.WorkOrder = sv.Run->WorkOrder;
    context.ProgramName = "zepran";
    context.ProgramVersion = ProgramVersionNumber();
    context.ProgramBuild = ProgramBuild;
    context.Catalogue = sv.CatalogueDigest;
    return FormatRecordLine(context, facts, line, size);
}
}  // namespace

bool RecordLine(Supervisor& sv, Station& s, const AttemptFacts& facts) {
    ++s.View.Outcomes[int(OutcomeClassOf(facts.Outcome))];
    // The station says nothing more of an attempt cut short: its row does.
    if (facts.Outcome == InterruptedOutcome) TakeState(sv, s, {StationPhase::Error, InterruptedOutcome});
    s.HasSoFar = false;
    sv.Dirty = true;
    // Once the record has failed, no station is told its attempt is safe.
    if (sv.FatalCode >= 0) return false;
    if (!sv.Recording) return true;
    static char line[RecordLineSize];
    char error[StationNameSize + 512];
    const size_t n = FormatLine(sv, s, facts, line, sizeof line);
    const bool written = n > 0 && AppendRecordLine(&sv.Record, line, n, error, sizeof error);
    if (sv.Record.Moved) {
        const std::string path = Printable(sv.Record.Path);
        Notice(sv, "zepran: the record " + path + " was removed or moved away; the record goes on in a new file at " + path);
    }
    if (written) return true;
    const std::string message =
        (n == 0 ? "zepran: an attempt of " + LogName(s.View) + " does not fit a record line" : std::string(error)) +
        "; station mode ends";
    EndStationMode(sv, message, ExitOutputFailed);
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
