// The single updater: one adapter, its pane on the terminal or as a log, the
// question for the next device; ends the process with the run's status.
#pragma once
#include "cli/options.h"

[[noreturn]] void RunUpdater(const Options& run);
