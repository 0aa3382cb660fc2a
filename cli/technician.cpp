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
// With the mix, each step takes from the low to the high value instead
// (a Yes too is followed by a step of the next device's).
struct Pace {
    uint32_t LowMs, HighMs;
};
constexpr Pace MixedFirstDevice = {0, 4000};  // from the start: the stations do not begin together
constexpr Pace MixedUnplug = {1500, 6000};
constexpr Pace MixedNextDevice = {500, 4000};

using Action = Technician::Action;

void Schedule(Technician& t, Action what, uint32_t delayMs) {
    for (auto& step : t.Plan)
        if (!step.Pending) {
            step = {true, what, MonotonicMs() + delayMs};
            return;
        }
}

bool Scheduled(const Technician& t, Action what) {
    for (const auto& step : t.Plan)
        if (step.Pending && step.What == what) return true;
    return false;
}

void PlugNextDevice(Technician& t) {
    if (t.Mixed) PlugMixedDevice(&t.Mix, DrawMixedDevice(&t.Mix), t.NextSerial);
    else PlugScenarioDevices(t.Current, t.NextSerial);
    t.NextSerial = uint16_t(t.NextSerial + 2);  // a bridge pair takes two numbers
}

// How long a step takes: its fixed time, or the mix's draw.
uint32_t StepMs(Technician& t, uint32_t fixedMs, Pace mixed) {
    return t.Mixed ? MixPauseMs(&t.Mix, mixed.LowMs, mixed.HighMs) : fixedMs;
}

void Do(Technician& t, Action what) {
    switch (what) {
    case Action::Unplug:
        sim::UnplugDevices();
        if (t.NextAfterUnplug) Schedule(t, Action::PlugDevice, StepMs(t, NextDeviceDelayMs, MixedNextDevice));
        t.NextAfterUnplug = false;
        break;
    case Action::PlugDevice:
        PlugNextDevice(t);
        break;
    case Action::PlugAdapter:
        sim::PlugAdapter();
        break;
    }
}
// The outcome shown: the device is unplugged a moment later, and a failed
// one is followed by the next; a Yes brings the next device.
void Hear(void* context, const AttemptEvent& e) {
    Technician& t = *static_cast<Technician*>(context);
    if (e.Kind == AttemptEventKind::OutcomeShown) {
        if (Scheduled(t, Action::Unplug)) return;
        if (e.End.Result != OutcomeCode(AttemptResult::AttemptDone)) t.NextAfterUnplug = true;
        Schedule(t, Action::Unplug, StepMs(t, UnplugDelayMs, MixedUnplug));
    } else if (e.Kind == AttemptEventKind::QuestionAnswered && e.Answer == AnswerYes) {
        if (t.Mixed) Schedule(t, Action::PlugDevice, StepMs(t, 0, MixedNextDevice));
        else PlugNextDevice(t);
    }
}
}  // namespace

void StartTechnician(Technician* technician, ScenarioId scenario, uint16_t firstSerial, const MixRequest& mix,
                     int station) {
    Technician& t = *technician;
    t = Technician{};
    t.Current = scenario;
    t.NextSerial = firstSerial;
    sim::Reset(sim::Clock::Real);
    SetUpScenarioLine(scenario);
    t.Mixed = mix.On;
    if (mix.On) StartMix(&t.Mix, mix.Seed, station, mix.Rates);
    if (scenario == ScenarioId::Late) {
        sim::Adapter().Present = false;
        Schedule(t, Action::PlugAdapter, LateAdapterMs);
        Schedule(t, Action::PlugDevice, LateAdapterMs + LateDeviceAfterAdapterMs);
    } else if (t.Mixed) {
        Schedule(t, Action::PlugDevice, StepMs(t, 0, MixedFirstDevice));
    } else {
        PlugNextDevice(t);
    }
    AddAttemptListener(Hear, technician);
}

void TechnicianTurn(Technician* technician) {
    const uint32_t now = MonotonicMs();
    for (auto& step : technician->Plan) {
        if (!step.Pending || int32_t(now - step.DueMs) < 0) continue;
        step.Pending = false;
        Do(*technician, step.What);
    }
}
