// zepran --simulate --stats: the figures of the first update, the
// simulator's account of the line and the device beside the measured times
// and the pauses the core told of.
#pragma once
#include <string>

#include "cli/updater/stats_account.h"

// Once the simulator is set up, before the worker starts (main thread):
// attaches the listener that counts what the attempt tells into `account`.
void StartStats(StatsAccount* account);
// Detaches it, once the worker has ended.
void StopStats(StatsAccount* account);
// On the worker thread, at every sleep after the simulated technician's
// turn: notices the hardware arriving and the device unplugged.
void StatsAfterTechnician(StatsAccount* account);
// The report, once the worker has ended (main thread).
std::string StatsReport(StatsAccount* account);
