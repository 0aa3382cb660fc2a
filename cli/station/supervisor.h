// Station mode: one supervising zepran runs one station process per adapter
// (cli/station/station.h), watches them, restarts one that dies or falls silent
// without touching the others, draws the overview and alone writes the
// record. Chosen by more than one --port, --all, --stations N or --record.
#pragma once
#include "cli/options.h"

// True when the options ask for station mode.
bool StationMode(const Options& run);

// The checks on station mode's arguments that need the system (the same
// device given twice); false with a one-line message in `error`.
bool CheckStationArguments(const Options& run, char* error, size_t size);

// Runs station mode until a signal ends it, the record cannot be written
// (status 1), or, with --once, every station's attempt is done; returns the
// exit status.
int RunSupervisor(const Options& run);
