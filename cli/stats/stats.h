// zepran --simulate --stats: the figures of the first update, the
// simulator's account of the line and the device beside the measured times.
#pragma once
#include <string>

#include "host/host.h"

// The host services to install in place of `host`: the same, with every
// sleep the core asks for counted on its way (main thread, before the worker).
const HostServices* StatsHost(const HostServices* host);
// Once the simulator is set up, before the worker starts (main thread).
void StartStats();
// On the worker thread: a text the program wrote to its pane (null for a
// clear; only the ends of detection and of the update count); the moment
// after the technician's turn, at every sleep; the question being asked.
void StatsSeePane(const char* text);
void StatsAfterTechnician();
void StatsQuestionAsked();
// The report, once the worker has ended (main thread).
std::string StatsReport();
