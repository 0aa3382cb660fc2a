// The simulated technician's plan: a few timed actions, looked at before
// every sleep of the program (every wait in it polls with sleeps).
#include "cli/technician.h"

#include <cstring>

#include "host/host.h"
#include "platform/posix/host_posix.h"

namespace {
// How long the technician takes for each step, in milliseconds.
constexpr uint32_t UnplugDelayMs = 3000;        // after "Disconnect device please."
constexpr uint32_t NextDeviceDelayMs = 2000;    // after unplugging a failed device
constexpr uint32_t LateAdapterMs = 6000;        // the late scenario's adapter
constexpr uint32_t LateDeviceAfterAdapterMs = 4000;

enum class Action { Unplug, PlugDevice, PlugAdapter };
struct Step {
    bool Pending;
    Action What;
    uint32_t DueMs;
};
constexpr int MaxSteps = 4;

Step Plan[MaxSteps];
ScenarioId Current = ScenarioId::Echoing;
uint16_t NextSerial = 1;
bool NextAfterUnplug = false;  // a failed device is followed by the next one

void Schedule(Action what, uint32_t delayMs) {
    for (auto& step : Plan)
        if (!step.Pending) {
            step = {true, what, MonotonicMs() + delayMs};
            return;
        }
}

bool Scheduled(Action what) {
    for (const auto& step : Plan)
        if (step.Pending && step.What == what) return true;
    return false;
}

void PlugNextDevice() {
    PlugScenarioDevices(Current, NextSerial);
    NextSerial = uint16_t(NextSerial + 2);  // a bridge pair takes two numbers
}

void Do(Action what) {
    switch (what) {
    case Action::Unplug:
        sim::UnplugDevices();
        if (NextAfterUnplug) Schedule(Action::PlugDevice, NextDeviceDelayMs);
        NextAfterUnplug = false;
        break;
    case Action::PlugDevice:
        PlugNextDevice();
        break;
    case Action::PlugAdapter:
        sim::PlugAdapter();
        break;
    }
}
}  // namespace

void StartTechnician(ScenarioId scenario, uint16_t firstSerial) {
    Current = scenario;
    NextSerial = firstSerial;
    NextAfterUnplug = false;
    for (auto& step : Plan) step.Pending = false;
    sim::Reset(sim::Clock::Real);
    SetUpScenarioLine(scenario);
    if (scenario == ScenarioId::Late) {
        sim::Adapter().Present = false;
        Schedule(Action::PlugAdapter, LateAdapterMs);
        Schedule(Action::PlugDevice, LateAdapterMs + LateDeviceAfterAdapterMs);
    } else {
        PlugNextDevice();
    }
}

void TechnicianSees(const char* text) {
    if (!text || Scheduled(Action::Unplug)) return;
    if (std::strcmp(text, "Disconnect device please.") == 0) {
        Schedule(Action::Unplug, UnplugDelayMs);
    } else if (std::strcmp(text, "Update error. Try again please.") == 0) {
        NextAfterUnplug = true;
        Schedule(Action::Unplug, UnplugDelayMs);
    }
}

void TechnicianHears(int answer) {
    if (answer == AnswerYes) PlugNextDevice();
}

void TechnicianTurn() {
    const uint32_t now = MonotonicMs();
    for (auto& step : Plan) {
        if (!step.Pending || int32_t(now - step.DueMs) < 0) continue;
        step.Pending = false;
        Do(step.What);
    }
}
