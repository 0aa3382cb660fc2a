// A station's own process (zepran started by the supervisor in its hidden
// station role): today's update loop on one port or simulated adapter, every
// question answered Yes, its pane, state and attempts sent over the report
// pipe (cli/station/station_pipe.h) instead of to the terminal.
#pragma once
#include "cli/options.h"

// Runs until the supervisor goes (its pipes close, or the signal set with
// PR_SET_PDEATHSIG arrives), a signal stops it, or, with --once, its first
// attempt that found a device is done; returns the exit status.
int RunStation(const Options& run);
