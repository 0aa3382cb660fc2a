// The exit-status table. New statuses are added as rows; a status once given
// keeps its meaning, since scripts rely on it. The rows with a status are the
// help's table, in order; the outcome rows are in the order of their codes.
#include "cli/exit_status.h"

#include <csignal>
#include <cstdio>

#include "control/attempt.h"
#include "record/outcomes.h"

namespace {
// Keeps one table that ties outcome codes and other conditions to exit statuses, and derives from
// it both the status a run ends with and the help's wording. A row has an outcome code, a status
// or both, with NoOutcome or NoExitStatus marking the missing half. A result goes through
// OutcomeEntry to its row and from there to a status, while the help walks the same rows in order.
// A new row with a status therefore appears in the help without further work.
constexpr const char* Once = "with `--once`: ";
}  // namespace

// Designated initialisers must follow the order of the struct's members, so a new row keeps the
// field order used here. Several outcomes, such as NoImageForDevice, serve as their own exit
// status, while FinalRecordUnacknowledged is mapped to a separate one.
const ExitStatusEntry ExitStatusTable[] = {
    {.Outcome = AttemptDone,
     .Words = OutcomeText(AttemptDone),
     .More = " (`--once`; in station mode: every station's update), or no further update was "
             "wanted; with `--check-adapter`: the adapter was opened and set up and the line "
             "proved itself (an echo came back, or a device answered)",
     .Status = ExitFinished},
    {.Outcome = NoOutcome,
     .Words = "the program's own output or record could not be written (`--about`, `--help`, "
              "`--version` included; a closed stdout or stderr too), or the program could not get "
              "what it needs to run (file descriptors, memory, threads, processes: \"could not start: "
              "...\"); in station mode also: the program could not start its stations",
     .Status = ExitOutputFailed},
    {.Outcome = NoOutcome,
     .Words = "wrong arguments, as most command-line tools do",
     .Status = ExitUsage},
    {.Outcome = AttemptRepeat,
     .Words = OutcomeText(AttemptRepeat),
     .Status = NoExitStatus,
     .Instead = "repeated silently"},
    {.Outcome = FinalRecordUnacknowledged,  // the final record's, passed on; 2 is taken by wrong arguments
     .Scope = Once,
     .Words = OutcomeText(FinalRecordUnacknowledged),
     .Status = ExitFinalRecordUnacknowledged},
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
    {.Outcome = DeviceIdentityNotRead,
     .Scope = Once,
     .Words = OutcomeText(DeviceIdentityNotRead),
     .Status = DeviceIdentityNotRead},
    {.Outcome = BridgeNotTakenCode,
     .Words = OutcomeText(BridgeNotTakenCode),
     .Status = NoExitStatus,
     .Instead = "the device on the line is updated without a bridge"},
    {.Outcome = DeviceListFailedCode,
     .Words = OutcomeText(DeviceListFailedCode),
     .Status = NoExitStatus,
     .Instead = "the attempt waits for an adapter"},
    {.Outcome = AdapterOpenFailedCode,
     .Words = OutcomeText(AdapterOpenFailedCode),
     .Status = NoExitStatus,
     .Instead = "the attempt waits for an adapter"},
    {.Outcome = NoImageForDevice,
     .Scope = Once,
     .Words = OutcomeText(NoImageForDevice),
     .Status = NoImageForDevice},
    {.Outcome = DeviceAlreadyUpToDate,
     .Scope = Once,
     .Words = OutcomeText(DeviceAlreadyUpToDate),
     .Status = DeviceAlreadyUpToDate},
    {.Outcome = FirmwareRecordRefused,
     .Scope = Once,
     .Words = OutcomeText(FirmwareRecordRefused),
     .Status = FirmwareRecordRefused},
    {.Outcome = InterruptedOutcome,
     .Words = OutcomeText(InterruptedOutcome),
     .Status = NoExitStatus,
     .Instead = "written to the record only; the run ends with the signal's status"},
    {.Outcome = NoOutcome,
     .Words = "interrupted by a hang-up (SIGHUP); the adapter is closed and the terminal restored",
     .Status = 128 + SIGHUP},
    {.Outcome = NoOutcome,
     .Words = "interrupted by Ctrl-C (SIGINT); the adapter is closed and the terminal restored",
     .Status = 128 + SIGINT},
    {.Outcome = NoOutcome,
     .Words = "interrupted by SIGTERM; the adapter is closed and the terminal restored",
     .Status = 128 + SIGTERM},
};
// Follows the table's size by itself; it bounds loops in other files, such as the one in
// ConditionOf.
const int ExitStatusCount = int(sizeof ExitStatusTable / sizeof ExitStatusTable[0]);

const ExitStatusEntry* OutcomeEntry(int outcome) {
    // Without this check NoOutcome would match the first row that has no outcome code, the one for
    // output that could not be written.
    if (outcome == NoOutcome) return nullptr;
    for (const ExitStatusEntry& e : ExitStatusTable)
        if (e.Outcome == outcome) return &e;
    return nullptr;
}

// The parts are joined without separators, so a Scope has to end with its own space and a More has
// to begin with one, as the rows above do. Backticks are still in the result.
std::string ExitStatusMeaning(const ExitStatusEntry& entry) {
    return std::string(entry.Scope) + entry.Words + entry.More;
}

int ExitStatusOfAttempt(int result) {
    const ExitStatusEntry* e = OutcomeEntry(result);
    // A row without a status, such as AttemptRepeat's, is handled like an unknown code: the result
    // itself is returned, never NoExitStatus.
    if (e && e->Status != NoExitStatus) return e->Status;
    return result;  // a code the table does not know is passed on as it is
}

// The shell's convention for a process ended by a signal: SIGINT is 2 and gives 130. The signal
// rows of the table use the same sum.
int ExitStatusOfSignal(int sig) { return 128 + sig; }

// Builds the text on the first call and keeps it in a static string, so later calls return the
// same pointer and the caller must not free it. Each status starts a line, and its words are
// wrapped at 79 columns.
const char* ExitStatusHelp() {
    static std::string text;
    if (!text.empty()) return text.c_str();
    constexpr size_t Indent = 7, Width = 79;
    for (const ExitStatusEntry& e : ExitStatusTable) {
        if (e.Status == NoExitStatus) continue;
        char status[16];
        // Two spaces, four columns for the number and one space make 7 characters, the same as
        // Indent, so continuation lines start right under the first word. A status of more than
        // four digits would break that alignment.
        std::snprintf(status, sizeof status, "  %-4d ", e.Status);
        std::string line = status;
        // Backticks mark names in the README; the help shows them plain.
        std::string words;
        for (char c : ExitStatusMeaning(e))
            if (c != '`') words += c;
        size_t at = 0;
        while (at < words.size()) {
            size_t end = words.find(' ', at);
            if (end == std::string::npos) end = words.size();
            const std::string word = words.substr(at, end - at);
            // A line longer than Indent already holds a word. Only then may it be broken, so a
            // word too long for the width gets a line to itself and leaves no blank one before it.
            // The 1 is the space in between: at 70 characters a word of 8 still fits (79), one of
            // 9 moves to the next line.
            if (line.size() > Indent && line.size() + 1 + word.size() > Width) {
                text += line + "\n";
                line = std::string(Indent, ' ');
            } else if (line.size() > Indent) {
                line += ' ';
            }
            line += word;
            // Steps over the space; after the last word this lands past the end of words and stops
            // the loop.
            at = end + 1;
        }
        // The loop writes a line only when it wraps, so the last or only line of the entry is
        // still pending here.
        text += line + "\n";
    }
    return text.c_str();
}
