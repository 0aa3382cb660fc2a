// The simulated technician of zepran --simulate: plugs the adapter and the
// devices in, unplugs a device a few seconds after the program asks for it,
// and brings the next device after a Yes. Everything here runs on the
// worker thread, as every use of the simulator does.
#pragma once
#include <cstdint>

#include "scenarios/scenarios.h"

// Before the worker starts: the simulator on the real clock, the scenario's
// line, and its first device (or, for the late scenario, the plan to plug);
// the devices are numbered from `firstSerial` on.
void StartTechnician(ScenarioId scenario, uint16_t firstSerial = 1);
// A text the program wrote to its pane (null for a clear).
void TechnicianSees(const char* text);
// The answer the program got to its question.
void TechnicianHears(int answer);
// Does what has fallen due; called before every sleep of the program.
void TechnicianTurn();
