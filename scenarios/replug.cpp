// The replugging technician, on the simulator's own clock: each request
// puts off the unplug, and the unplug puts the next device in its plan.
#include "scenarios/replug.h"

#include "sim/sim.h"

namespace {
uint32_t DeviceOnLine() { return uint32_t(sim::Device(0).Config.Number1) << 16 | sim::Device(0).Config.Number2; }

void UnplugIfQuiet(Replug* r, uint32_t device) {
    const uint64_t now = sim::NowMs();
    // A later request came (its own turn is due later), or another device
    // was plugged in meanwhile, or this one was pulled already.
    if (now < r->LastRequestMs + r->AfterMs || device != DeviceOnLine() || !sim::Device(0).Connected) return;
    sim::UnplugDevices();
    sim::At(now + ReplugNextDeviceMs, [r] { r->PlugNext(r->Context); });
}
}  // namespace

void StartReplug(Replug* replug) {
    sim::SetRequestHook([replug](const sim::RequestInfo& request) {
        if (request.Probe) return;
        replug->LastRequestMs = request.AtMs;
        const uint32_t device = DeviceOnLine();
        sim::At(request.AtMs + replug->AfterMs, [replug, device] { UnplugIfQuiet(replug, device); });
    });
}
