// The updater's exit statuses, one meaning each, as data: the help text and
// the README print this table, and the program takes its statuses from it.
#pragma once

struct ExitStatusEntry {
    const char* Condition;  // what ends the run with this status, in a word or two
    const char* Meaning;    // as --help and the README show it
    int Status;
};

// Statuses of conditions the program names; an attempt's own result codes
// (7, 121, 122, 201) are their own statuses.
constexpr int ExitFinished = 0;
constexpr int ExitOutputFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitFinalRecordUnacknowledged = 3;
constexpr int ExitPortRefused = 4;
constexpr int ExitLineSilent = 5;  // --check-adapter: nothing came back
constexpr int ExitNoAdapter = 6;   // --check-adapter: no adapter found

extern const ExitStatusEntry ExitStatusTable[];
extern const int ExitStatusCount;

// The exit status of a --once run that ended with attempt result `result`.
int ExitStatusOfAttempt(int result);
// The exit status after signal `sig` (SIGHUP, SIGINT, SIGTERM).
int ExitStatusOfSignal(int sig);
// The table as --help prints it: status, then the meaning wrapped to fit 80 columns.
const char* ExitStatusHelp();
