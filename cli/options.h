// The updater's command line: what it asks for, its parsing with one-line
// errors, and the help text.
#pragma once
#include <cstddef>

#include "cli/scenarios.h"

enum class RunMode { Update, About, Help, Version, CheckAdapter, List };

struct Options {
    RunMode Mode = RunMode::Update;
    const char* PortPath = nullptr;  // --port: a device instead of discovery
    bool Simulate = false;           // --simulate
    ScenarioId Scenario = ScenarioId::Echoing;
    bool Yes = false;   // --yes: every "Update another device?" answered Yes
    bool Once = false;  // --once: end after the first attempt that was not a silent repeat
    bool Stats = false;  // --stats (with --simulate): the first update's figures at the end
};

// Exit status for wrong arguments.
constexpr int UsageExitCode = 2;

// True when the arguments are good; otherwise `error` holds one line.
bool ParseOptions(int argc, char** argv, Options* options, char* error, size_t size);
// The help text, with the scenarios and the exit statuses.
const char* HelpText();
