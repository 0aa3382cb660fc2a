// Starting the core for one of the program's rooms (the single updater, a
// station, the adapter check): its state reset, then the built-in simulator
// or the kernel tty as the driver backend, and the POSIX host services with
// the room's hooks.
#pragma once
#include <cstdint>

#include "cli/technician.h"
#include "host/host.h"
#include "platform/linux/tty_backend_state.h"
#include "platform/posix/host_posix.h"
#include "scenarios/scenarios.h"

struct LineTraceState;

// What the core's seams run on in one process: the POSIX host, the tty
// backend (when a port serves) and the simulated technician (when one
// plugs the simulated devices). Owned by the room that starts the core, for
// as long as the core may call them.
struct CoreSeams {
    PosixHost Host;
    TtyBackendState Tty;
    Technician Tech;
};

struct CoreStart {
    bool Simulate = false;   // the built-in simulator instead of the tty
    ScenarioId Scenario = ScenarioId::Echoing;
    // Simulated: the technician plugs and unplugs the devices (numbered from
    // FirstSerial), or, without one, the scenario's device is plugged in once
    // and stays (the late scenario's adapter never comes).
    bool Technician = true;
    uint16_t FirstSerial = 1;
    // Simulated, with the technician: the devices drawn from the mix of
    // station MixStation (from 1), when it is on.
    MixRequest Mix;
    int MixStation = 1;
    const char* PortPath = nullptr;  // the tty: a named port, or null for discovery
    PosixHostHooks Hooks = {};       // the room's; the port sweep is set here
    // Simulated: the adapter's serial number (null: the simulator's own), so
    // that simulated stations tell their adapters apart.
    const char* SimulatedSerial = nullptr;
    // The line trace (trace/line_trace.h) the room has started, or null:
    // it then hears the attempt's events first and wraps the backend.
    LineTraceState* Trace = nullptr;
};

// Resets the core's state (control/core_state.h), then installs the driver
// backend and the POSIX host services, their state in `seams`. A room that
// wraps the host's services installs its own table afterwards, with
// &seams->Host as its context.
void StartCore(CoreSeams* seams, const CoreStart& start);
