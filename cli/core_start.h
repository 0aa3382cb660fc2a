// Starting the core for one of the program's rooms (the single updater, a
// station, the adapter check): its state reset, then the built-in simulator
// or the kernel tty as the driver backend, and the POSIX host services with
// the room's hooks.
#pragma once
#include <cstdint>

#include "host/host.h"
#include "platform/posix/host_posix.h"
#include "scenarios/scenarios.h"

struct CoreStart {
    bool Simulate = false;   // the built-in simulator instead of the tty
    ScenarioId Scenario = ScenarioId::Echoing;
    // Simulated: the technician plugs and unplugs the devices (numbered from
    // FirstSerial), or, without one, the scenario's device is plugged in once
    // and stays (the late scenario's adapter never comes).
    bool Technician = true;
    uint16_t FirstSerial = 1;
    const char* PortPath = nullptr;  // the tty: a named port, or null for discovery
    PosixHostHooks Hooks = {};       // the room's; the port sweep is set here
    // Simulated: the adapter's serial number (null: the simulator's own), so
    // that simulated stations tell their adapters apart.
    const char* SimulatedSerial = nullptr;
    // The backend wrapped by the line trace (trace/line_trace.h), which
    // the room has started.
    bool Trace = false;
};

// Returns the host services to install (the room may wrap them first).
const HostServices* StartCore(const CoreStart& start);
