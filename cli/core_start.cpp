// The core on the simulator or on a port, with the host services of POSIX.
#include "cli/core_start.h"

#include "cli/technician.h"
#include "trace/line_trace.h"
#include "control/worker.h"
#include "driver/driver.h"
#include "platform/linux/tty_backend.h"
#include "sim/sim.h"

#include <cstdio>

namespace {
bool NoSimulatedPorts(unsigned) { return false; }
}  // namespace

const HostServices* StartCore(const CoreStart& start) {
    ResetCoreState();
    PosixHostHooks hooks = start.Hooks;
    if (start.Simulate) {
        if (start.Technician) {
            StartTechnician(start.Scenario, start.FirstSerial);
        } else {
            sim::Reset(sim::Clock::Real);
            SetUpScenarioLine(start.Scenario);
            if (start.Scenario == ScenarioId::Late) sim::Adapter().Present = false;  // not waited for
            else PlugScenarioDevices(start.Scenario, start.FirstSerial);
        }
        if (start.SimulatedSerial)
            std::snprintf(sim::Adapter().Serial, sizeof sim::Adapter().Serial, "%s", start.SimulatedSerial);
        InstallDriver(sim::Backend());
        hooks.ProbeSerialPort = NoSimulatedPorts;
    } else {
        SetTtyPortPath(start.PortPath);
        InstallDriver(TtyBackend());
        hooks.ProbeSerialPort = ProbeTtySerialPort;
    }
    if (start.Trace) InstallDriver(TracedDriver(InstalledDriver()));
    return PosixHost(hooks);
}
