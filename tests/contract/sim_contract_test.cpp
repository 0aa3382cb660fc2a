// The driver contract against the simulated adapter, on the virtual clock.
#include <vector>

#include "link/adapter.h"
#include "sim/sim.h"
#include "tests/contract/driver_contract.h"

namespace {

// Start points driver and host calls at the one simulated world, and the other methods act on that
// world directly, so a test needs neither hardware nor real waiting.
struct SimBackend : contract::Backend {
    void Start() override {
        sim::Reset();
        InstallDriver(sim::Backend(), sim::TheWorld());
        InstallHost(sim::VirtualHost(), sim::TheWorld());
    }
    void Stop() override {
        // Uninstalled first, so no driver call can reach the world once it is being reset.
        InstallDriver(nullptr, nullptr);
        sim::Reset();
    }
    DriverHandle Open() override {
        DriverHandle h = nullptr;
        return DrvOpenEx(AdapterDescription, OpenByDescription, &h) == DriverOk ? h : nullptr;
    }
    void Arrive(DriverHandle, const uint8_t* bytes, uint32_t count) override {
        sim::InjectNoise(std::vector<uint8_t>(bytes, bytes + count));
    }
    void FarEndGone() override { sim::PullAdapter(); }
    void Pass(uint32_t ms) override { sim::AdvanceMs(ms); }
};

DRIVER_CONTRACT_TESTS(SimDriver, SimBackend);

}  // namespace
