// The exit-status table. New statuses are added as rows; a status once given
// keeps its meaning, since scripts rely on it. The rows with a status are the
// help's table, in order; the outcome rows are in the order of their codes.
#include "cli/exit_status.h"

#include <csignal>
#include <cstdio>

namespace {
// Keeps one compile-time table that pairs process exit statuses with their wording, and derives
// the help's status section from it. Rows for attempt outcomes are filled by OutcomeStatus from
// the outcomes' table, while the program's own conditions are written out in place; static
// assertions hold the two tables in step, so a mismatch stops the build. ExitStatusMeaning joins a
// row's text, and ExitStatusHelp wraps those texts once and keeps the result. ExitStatusOfAttempt
// does not read this table: it asks the outcomes' table through FindOutcome.
constexpr const char* Once = "with `--once`: ";

// An outcome's row: its words and its status (or what happens instead) from
// the outcomes' table, with this table's words before and after them. A code
// without a row there does not compile.
constexpr ExitStatusEntry OutcomeStatus(int code, const char* scope = "", const char* more = "") {
    const OutcomeRow& row = OutcomeOf(code);
    return {.Outcome = code,
            .Scope = scope,
            .Words = row.Words,
            .More = more,
            .Status = row.ExitStatus,
            .Instead = row.Instead};
}
}  // namespace

// main.cpp returns ExitFinished by itself when a run ends well, while the AttemptDone row takes
// its status from the outcomes' table. This keeps the two from drifting apart.
static_assert(OutcomeOf(OutcomeCode(AttemptResult::AttemptDone)).ExitStatus == ExitFinished);

// Conditions of the program's own may stand anywhere between the outcome rows, but swapping two
// outcome rows breaks the assertion below. The header's extern declaration gives the array
// external linkage, which a constexpr object would otherwise not have.
constexpr ExitStatusEntry ExitStatusTable[] = {
    OutcomeStatus(OutcomeCode(AttemptResult::AttemptDone), "",
                  " (`--once`; in station mode: every station's update), or no further update was "
                  "wanted; in station mode also: asked to stop after the units in progress (Ctrl-C or "
                  "SIGTERM once), every one of them finished and recorded; with `--check-adapter`: the "
                  "adapter was opened and set up and the line proved itself (an echo came back, or a "
                  "device answered)"),
    {.Outcome = NoOutcome,
     .Words = "the program's own output or record could not be written (`--about`, `--help`, "
              "`--version` included; a closed stdout or stderr too), or the program could not get "
              "what it needs to run (file descriptors, memory, threads, processes: \"could not start: "
              "...\"); in station mode also: the program could not start its stations",
     .Status = ExitOutputFailed},
    {.Outcome = NoOutcome,
     .Words = "wrong arguments, as most command-line tools do",
     .Status = ExitUsage},
    OutcomeStatus(OutcomeCode(AttemptResult::AttemptRepeat)),
    OutcomeStatus(OutcomeCode(AttemptResult::FinalRecordUnacknowledged), Once),
    {.Outcome = NoOutcome,
     .Name = "port refused",
     .Words = "with `--once` or `--check-adapter`: the port can never serve as the adapter (not "
              "a terminal, permission denied, in use by another program, path too long)",
     .Status = ExitPortRefused},
    {.Outcome = NoOutcome,
     .Name = "line silent",
     .Words = "with `--check-adapter`: the adapter works but nothing came back (no echo and no "
              "device: check the cable and the device), or a line setting could not be made",
     .Status = ExitLineSilent},
    {.Outcome = NoOutcome,
     .Name = "no adapter",
     .Words = "with `--check-adapter`, or `--all --once`: no adapter found",
     .Status = ExitNoAdapter},
    OutcomeStatus(OutcomeCode(AttemptResult::DeviceIdentityNotRead), Once),
    OutcomeStatus(OutcomeCode(StepCode::BridgeNotTakenCode)),
    OutcomeStatus(OutcomeCode(StepCode::DeviceListFailedCode)),
    OutcomeStatus(OutcomeCode(StepCode::AdapterOpenFailedCode)),
    OutcomeStatus(OutcomeCode(AttemptResult::NoImageForDevice), Once),
    OutcomeStatus(OutcomeCode(AttemptResult::DeviceAlreadyUpToDate), Once),
    OutcomeStatus(OutcomeCode(AttemptResult::FirmwareRecordRefused), Once),
    OutcomeStatus(InterruptedOutcome),
    {.Outcome = NoOutcome,
     .Words = "interrupted by a hang-up (SIGHUP); the adapter is closed and the terminal restored; "
              "in station mode it stops at once",
     .Status = 128 + SIGHUP},
    {.Outcome = NoOutcome,
     .Words = "interrupted by Ctrl-C (SIGINT); the adapter is closed and the terminal restored; in "
              "station mode: stopped at once after it, by a second Ctrl-C or SIGTERM or when the "
              "units in progress outlast `--drain-timeout`, a unit cut short recorded as interrupted",
     .Status = 128 + SIGINT},
    {.Outcome = NoOutcome,
     .Words = "interrupted by SIGTERM; the adapter is closed and the terminal restored; in station "
              "mode: stopped at once after it, by a second SIGTERM or Ctrl-C or when the units in "
              "progress outlast `--drain-timeout`, a unit cut short recorded as interrupted",
     .Status = 128 + SIGTERM},
};
// Exported because the header declares the array without a bound, so sizeof works only here, where
// the rows are known.
constexpr int ExitStatusCount = int(sizeof ExitStatusTable / sizeof ExitStatusTable[0]);

namespace {
// Every outcome has its one row here, in the order of the outcomes' table.
constexpr bool EveryOutcomeOnceInOrder() {
    // Index of the outcome expected next; rows of the program's own conditions do not advance it.
    int next = 0;
    for (const ExitStatusEntry& e : ExitStatusTable) {
        if (e.Outcome == NoOutcome) continue;
        // The count is tested first, so a surplus outcome row is refused before Outcomes is read
        // past its end. A repeated row fails too, since it is compared with the following
        // outcome's code.
        if (next == OutcomeCount || e.Outcome != Outcomes[next].Code) return false;
        ++next;
    }
    // Catches outcomes missing at the end of the table, which the loop alone would not notice.
    return next == OutcomeCount;
}
static_assert(EveryOutcomeOnceInOrder());
}  // namespace

std::string ExitStatusMeaning(const ExitStatusEntry& entry) {
    // No separator is added: a Scope has to end with its own space, as Once does, and a More has
    // to begin with one. The parts must not be null, which is why their defaults are empty
    // strings.
    return std::string(entry.Scope) + entry.Words + entry.More;
}

int ExitStatusOfAttempt(int result) {
    const OutcomeRow* row = FindOutcome(result);
    // A row marked NoExitStatus falls through as well, so its outcome code is returned unchanged,
    // just like an unknown code.
    if (row && row->ExitStatus != NoExitStatus) return row->ExitStatus;
    return result;  // a code the table does not know is passed on as it is
}

// Has to agree with the signal rows of the table, which use the same sum: SIGINT is 2, so 130.
int ExitStatusOfSignal(int sig) { return 128 + sig; }

const char* ExitStatusHelp() {
    static std::string text;
    // The text is built on the first call and not changed afterwards, so pointers handed out
    // earlier stay valid.
    if (!text.empty()) return text.c_str();
    // Indent is the width of the status column printed below: two spaces, four for the number, one
    // space. A line of just that length therefore holds no word yet.
    constexpr size_t Indent = 7, Width = 79;
    for (const ExitStatusEntry& e : ExitStatusTable) {
        if (e.Status == NoExitStatus) continue;
        char status[16];
        std::snprintf(status, sizeof status, "  %-4d ", e.Status);
        std::string line = status;
        // Backticks mark names in the README; the help shows them plain.
        std::string words;
        // Backticks go before the wrapping, so that the widths count only characters that are
        // shown.
        for (char c : ExitStatusMeaning(e))
            if (c != '`') words += c;
        size_t at = 0;
        while (at < words.size()) {
            size_t end = words.find(' ', at);
            if (end == std::string::npos) end = words.size();
            const std::string word = words.substr(at, end - at);
            // The 1 is the space before the word: a line of 70 takes a word of 8 (79 in all), but
            // a word of 9 starts a new line. A word too long for any line is not broken; the first
            // condition lets it stand alone.
            if (line.size() > Indent && line.size() + 1 + word.size() > Width) {
                text += line + "\n";
                line = std::string(Indent, ' ');
            } else if (line.size() > Indent) {
                line += ' ';
            }
            line += word;
            // Steps over the space; after the last word this lies past the end and stops the loop.
            at = end + 1;
        }
        text += line + "\n";
    }
    return text.c_str();
}
