// The simulated technician's plan: a few timed actions, looked at before
// every sleep of the program (every wait in it polls with sleeps).
#include "cli/technician.h"

#include "control/attempt.h"
#include "host/host.h"
#include "outlet/attempt_events.h"
#include "platform/posix/host_posix.h"

namespace {
// How long the technician takes for each step, in milliseconds.
constexpr uint32_t UnplugDelayMs = 3000;        // after the outcome is shown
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
// The outcome shown: the device is unplugged a moment later, and a failed
// one is followed by the next; a Yes brings the next device.
void Hear(const AttemptEvent& e) {
    if (e.Kind == AttemptEventKind::OutcomeShown) {
        if (Scheduled(Action::Unplug)) return;
        if (e.End.Result != AttemptDone) NextAfterUnplug = true;
        Schedule(Action::Unplug, UnplugDelayMs);
    } else if (e.Kind == AttemptEventKind::QuestionAnswered && e.Answer == AnswerYes) {
        PlugNextDevice();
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
    AddAttemptListener(Hear);
}

void TechnicianTurn() {
    const uint32_t now = MonotonicMs();
    for (auto& step : Plan) {
        if (!step.Pending || int32_t(now - step.DueMs) < 0) continue;
        step.Pending = false;
        Do(step.What);
    }
}
