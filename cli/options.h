// The updater's command line: what it asks for, its parsing with one-line
// errors, and the help text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "scenarios/mix.h"
#include "scenarios/scenarios.h"

enum class RunMode { Update, About, Help, Version, CheckAdapter, List };

// Stations one supervising zepran runs at most (one per adapter).
constexpr int MaxStations = 32;
// The longest --drain-timeout: a day.
constexpr long MaxDrainTimeoutSeconds = 86400;
// --on-attempt-arg given at most this often; --hook-timeout's default and
// longest.
constexpr int MaxHookArgs = 32;
constexpr uint32_t DefaultHookTimeoutSeconds = 10;
constexpr uint32_t MaxHookTimeoutSeconds = 3600;

struct Options {
    RunMode Mode = RunMode::Update;
    const char* PortPath = nullptr;  // --port: a device instead of discovery
    bool Simulate = false;           // --simulate
    // The command line as given, for the record's account of the run.
    int ArgCount = 0;
    char* const* Args = nullptr;
    ScenarioId Scenario = ScenarioId::Echoing;
    bool Yes = false;   // --yes: every "Update another device?" answered Yes
    bool Once = false;  // --once: end after the first attempt that was not a silent repeat
    bool Stats = false;  // --stats (with --simulate): the first update's figures at the end
    // Station mode (cli/station/supervisor.h): every --port in the order given,
    // --all, --stations N (with --simulate), --record FILE; and the hidden
    // role of a station's own process, its number from 1.
    const char* PortPaths[MaxStations] = {};
    int PortCount = 0;
    bool All = false;
    int Stations = 0;
    const char* RecordPath = nullptr;
    int StationRole = 0;
    // --label NAME after a --port: that station's label in the overview and
    // the record (null for none), one per PortPaths entry.
    const char* PortLabels[MaxStations] = {};
    // --scanner PATH after a --port: that station's barcode scanner (null
    // for none), one per PortPaths entry.
    const char* PortScanners[MaxStations] = {};
    // --require-scan: each station waits for its unit's scan before it looks
    // for a device (and a station's own process is told so).
    bool RequireScan = false;
    // --operator, --lot, --work-order: what every record line says of the
    // shift (null for none).
    const char* Operator = nullptr;
    const char* Lot = nullptr;
    const char* WorkOrder = nullptr;
    // --label NAME with --simulate: the simulated stations' labels, sim-1
    // first, in the order given (null for none).
    const char* SimulatedLabels[MaxStations] = {};
    int SimulatedLabelCount = 0;
    // --mix SEED and --mix-rates LIST (with --simulate): each new simulated
    // device drawn with a fault of its own; the rates' text as given, for
    // the stations' own processes.
    MixRequest Mix;
    const char* MixRatesText = nullptr;
    // --job-file: the job's texts read from this file while station mode
    // runs, over the three above (null for none).
    const char* JobFilePath = nullptr;
    // --drain-timeout: how long station mode waits for the units in progress
    // once asked to stop after them; by default the longest one programming
    // run can take (control/longest_programming.h).
    uint32_t DrainTimeoutMs = 0;
    // --json: --list and --check-adapter print one JSON object per adapter.
    bool Json = false;
    // --trace: the line trace's file (single updater, and a station's own
    // process), or its folder in station mode; null for none.
    const char* TracePath = nullptr;
    // --on-attempt PROGRAM with its --on-attempt-arg ARGs in order (station
    // mode, with --record): run after each attempt's line is in the record;
    // null for none. --hook-timeout: how long it may run.
    const char* HookPath = nullptr;
    const char* HookArgs[MaxHookArgs] = {};
    int HookArgCount = 0;
    uint32_t HookTimeoutMs = 0;

    // Only a run that may ask "Update another device?" reads the keyboard.
    bool WantsKeyboard() const { return !Yes && !Once; }
};

// True when the arguments are good; otherwise `error` holds one line.
bool ParseOptions(int argc, char** argv, Options* options, char* error, size_t size);
// The help text, with the scenarios and the exit statuses.
const char* HelpText();
// The default of --drain-timeout, in whole seconds.
uint32_t DefaultDrainTimeoutSeconds();
