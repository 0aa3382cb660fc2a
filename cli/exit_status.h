// The updater's exit statuses, one meaning each, as data: --help and the
// README take their words from this table, and the program takes its
// statuses from it. The rows of an attempt's outcomes take their words and
// statuses from the outcomes' table (control/outcomes.h); the conditions of
// the program's own are this table's.
#pragma once
#include <string>

#include "control/outcomes.h"

// Outcome is NoOutcome for a condition of the program's own (its arguments,
// its output, the port, a signal); Status is NoExitStatus for an outcome that
// ends no run.
constexpr int NoOutcome = -1;

struct ExitStatusEntry {
    int Outcome;  // the attempt's outcome code, by the core's name, or NoOutcome
    const char* Name = "";  // a condition's short name, where a report names it
    // The meaning, as --help and the README show it, is Scope, Words and More
    // run together; an outcome's Words are its words in the outcomes' table.
    const char* Scope = "";
    const char* Words = "";
    const char* More = "";
    int Status;
    const char* Instead = "";  // with NoExitStatus: what the program does instead of ending
};

// Statuses of conditions the program names. An outcome that ends a --once run
// has the status the outcomes' table gives it.
constexpr int ExitFinished = 0;
constexpr int ExitOutputFailed = 1;
constexpr int ExitNoResources = 1;  // the same row: the program could not get what it needs
constexpr int ExitUsage = 2;
constexpr int ExitPortRefused = 4;
constexpr int ExitLineSilent = 5;  // --check-adapter: nothing came back
constexpr int ExitNoAdapter = 6;   // --check-adapter, --all --once: no adapter found

extern const ExitStatusEntry ExitStatusTable[];
extern const int ExitStatusCount;

// The meaning of a row, as the README shows it (--help shows it without backticks).
std::string ExitStatusMeaning(const ExitStatusEntry& entry);

// The exit status of a --once run that ended with attempt result `result`.
int ExitStatusOfAttempt(int result);
// The exit status after signal `sig` (SIGHUP, SIGINT, SIGTERM).
int ExitStatusOfSignal(int sig);
// The table as --help prints it: status, then the meaning wrapped to fit 80 columns.
const char* ExitStatusHelp();
