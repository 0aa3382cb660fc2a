// The simulated technician of zepran --simulate: plugs the adapter and the
// devices in, unplugs a device a few seconds after its outcome was shown,
// and brings the next device after a Yes (or after a failed device). It
// listens to the attempt's events and acts at the program's sleeps, on the
// worker thread, as every use of the simulator does.
#pragma once
#include <cstdint>

#include "scenarios/scenarios.h"

// Before the worker starts: the simulator on the real clock, the scenario's
// line, and its first device (or, for the late scenario, the plan to plug);
// the devices are numbered from `firstSerial` on. Attaches its listener.
void StartTechnician(ScenarioId scenario, uint16_t firstSerial = 1);
// Does what has fallen due; called before every sleep of the program.
void TechnicianTurn();
