// The core on the simulator or on a port, with the host services of POSIX.
#include "cli/core_start.h"

#include "control/core_state.h"
#include "trace/line_trace.h"
#include "driver/driver.h"
#include "outlet/attempt_events.h"
#include "platform/linux/tty_backend.h"
#include "platform/posix/random_bytes.h"
#include "sim/sim.h"

#include <cstdio>

namespace {
bool NoSimulatedPorts(void*, unsigned) { return false; }
bool ProbeTtyPort(void*, unsigned n) { return ProbeTtySerialPort(n); }
}  // namespace

void StartCore(CoreSeams* seams, const CoreStart& start) {
    ResetCoreState();
    // Each attempt's id is drawn as it finds its device, for its trace and its record alike.
    SetRecordIdSource(KernelRandomBytes, nullptr);
    // The trace hears every event first, as it was started before anything else.
    if (start.Trace) ListenForTrace(start.Trace);
    PosixHostHooks hooks = start.Hooks;
    if (start.Simulate) {
        if (start.Technician) {
            StartTechnician(&seams->Tech, start.Scenario, start.FirstSerial, start.Mix, start.MixStation);
        } else {
            sim::Reset(sim::Clock::Real);
            SetUpScenarioLine(start.Scenario);
            if (start.Scenario == ScenarioId::Late) sim::Adapter().Present = false;  // not waited for
            else PlugScenarioDevices(start.Scenario, start.FirstSerial);
        }
        if (start.SimulatedSerial)
            std::snprintf(sim::Adapter().Serial, sizeof sim::Adapter().Serial, "%s", start.SimulatedSerial);
        InstallDriver(sim::Backend(), sim::TheWorld());
        hooks.ProbeSerialPort = NoSimulatedPorts;
    } else {
        InstallTtyBackend(&seams->Tty, start.PortPath);
        hooks.ProbeSerialPort = ProbeTtyPort;
    }
    if (start.Trace) TraceInstalledDriver(start.Trace);
    StartPosixHost(&seams->Host, hooks);
    InstallHost(PosixHostServices(), &seams->Host);
}
