// zepran --simulate --stats: the figures of the first update, the
// simulator's account of the line and the device beside the measured times
// and the pauses the core told of.
#pragma once
#include <string>

// Once the simulator is set up, before the worker starts (main thread):
// attaches the listener that counts what the attempt tells.
void StartStats();
// Detaches it, once the worker has ended.
void StopStats();
// On the worker thread, at every sleep after the simulated technician's
// turn: notices the hardware arriving and the device unplugged.
void StatsAfterTechnician();
// The report, once the worker has ended (main thread).
std::string StatsReport();
