// zepran --check-adapter: a technician's check of adapter, cable and line,
// without programming anything. It opens the adapter as an update would,
// applies the line settings and tells how each was served, sends a probe and
// times its echo, looks for a device for one detection window, reads its
// identity and says what an update would do with it. One line per finding.
// With several --port, or --all (every FT232R adapter found at the start),
// the adapters are checked in turn, each finding prefixed with its name.
#pragma once
#include "cli/exit_status.h"
#include "scenarios/scenarios.h"

struct AdapterCheck {
    const char* PortPath;  // --port, or null for discovery
    bool Simulate;         // --simulate: the built-in simulator instead
    ScenarioId Scenario;
    bool All = false;      // --all: every FT232R adapter found, by serial number
    bool Json = false;     // --json: one JSON object per adapter instead of the findings
    // Several --port: each of them in the order given (PortPath is the first).
    const char* const* PortPaths = nullptr;
    int PortCount = 0;
};

// Runs the check, handing each finding (one line, no line end) to `emit`;
// returns the exit status (cli/exit_status.h: ExitFinished, ExitLineSilent,
// ExitNoAdapter, ExitPortRefused). With several adapters: ExitFinished when
// every one proved itself, otherwise the status of the first (in the order
// of the ports given, or for All by serial number) that did not; for All,
// ExitNoAdapter when there is none. With Json each adapter's findings are
// one JSON object (its fields: man zepran), handed to `emit` as one line.
int CheckAdapter(const AdapterCheck& check, void (*emit)(const char* line));
