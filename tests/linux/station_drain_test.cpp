// A station asked to finish, on the virtual clock with the whole core and
// the simulator: a unit in progress is finished and recorded, and the
// worker stops before any new attempt; a station without a unit (waiting
// for its adapter, searching, waiting for the unplug) stops at once. The
// station's signal rules, by sender and stage.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "cli/station/station_drain.h"
#include "cli/station/station_pipe.h"
#include "cli/worker_run.h"
#include "control/core_state.h"
#include "driver/driver.h"
#include "host/host.h"
#include "outlet/attempt_events.h"
#include "pane/status_pane.h"
#include "platform/posix/host_posix.h"
#include "record/attempt_recorder.h"
#include "scenarios/scenarios.h"
#include "sim/sim.h"
#include "tests/unit/fixture.h"

namespace {

// The station's wiring of its drain, on the simulator: what the worker
// hears, the attempts as the supervisor would record them, and when the
// drain is asked for.
struct Bench {
    StationDrain Drain;
    AttemptRecorder Recorder;
    std::vector<AttemptFacts> Recorded;
    int AttemptsStarted = 0;
    bool DeviceFound = false;
    uint64_t AskedAtMs = 0;
    std::function<bool(const AttemptEvent&)> AskWhen;  // the event at which the drain is asked
};

void Hear(void* context, const AttemptEvent& e) {
    Bench& b = *static_cast<Bench*>(context);
    DrainHear(&b.Drain, e);
    if (e.Kind == AttemptEventKind::AttemptStarted) ++b.AttemptsStarted;
    if (e.Kind == AttemptEventKind::DeviceFound) b.DeviceFound = true;
    if (!b.AskedAtMs && b.AskWhen && b.AskWhen(e)) {
        AskToFinish(&b.Drain);
        b.AskedAtMs = sim::NowMs();
    }
}

void Recorded(void* context, const AttemptFacts& facts) {
    Bench& b = *static_cast<Bench*>(context);
    b.Recorded.push_back(facts);
    UnitRecorded(&b.Drain);
}

void UnplugWhenAsked(void*, const char* text, bool) {
    if (text && std::string(text) == "Disconnect device please.")
        sim::At(sim::NowMs() + 3000, [] { sim::UnplugDevices(); });
}

struct DrainCase {
    const char* Name;
    ScenarioId Scenario;
    bool Adapter;  // the adapter plugged in from the start
    bool Device;   // a device on the line from the start
    std::function<bool(const AttemptEvent&)> AskWhen;
    std::vector<int> Outcomes;  // of the attempts recorded
    uint32_t StopsWithinMs;     // of the ask, when no unit was in progress; 0: after the unit
};
void PrintTo(const DrainCase& c, std::ostream* os) { *os << c.Name; }

bool AtPercent(const AttemptEvent& e, int percent) {
    return e.Kind == AttemptEventKind::Progress && e.Percent >= percent;
}

class StationDrainTest : public SimFixture, public ::testing::WithParamInterface<DrainCase> {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        sim::SetTimeLimit(sim::NowMs() + 30 * 60 * 1000);
        sim::ScriptAnswers(std::vector<int>(20, AnswerYes));  // a station goes on with the next device
    }
    void TearDown() override {
        StopAttemptRecorder(&Station.Recorder);
        SimFixture::TearDown();
        ResetCoreState();
    }
    // The worker run as a station runs it, the drain asked when `askWhen`
    // holds for an event; how it ended.
    WorkerRunEnd RunAskingWhen(std::function<bool(const AttemptEvent&)> askWhen) {
        Station.AskWhen = std::move(askWhen);
        StartAttemptRecorder(&Station.Recorder, {.UtcMs = [] { return int64_t(sim::NowMs()); },
                                               .MonotonicMs = [] { return uint32_t(sim::NowMs()); }},
                             Recorded, &Station);
        AddAttemptListener(Hear, &Station);
        ListenWithRecorder(&Station.Recorder);
        // The station stops its worker at a wait once the drain finds no unit.
        sim::SetSleepHook([this](uint32_t) {
            if (DrainStopDue(&Station.Drain)) throw HostStop{};
        });
        return RunWorker({.Once = false, .StoppedStatus = 143});
    }
    Bench Station;
};

TEST_P(StationDrainTest, FinishesTheUnitInProgressAndStartsNoOther) {
    const DrainCase& c = GetParam();
    SetUpScenarioLine(c.Scenario);
    sim::Adapter().Present = c.Adapter;
    if (c.Device) PlugScenarioDevices(c.Scenario, 1);
    SetStatusPaneObserver(UnplugWhenAsked, nullptr);

    const WorkerRunEnd end = RunAskingWhen(c.AskWhen);
    const uint64_t stoppedAt = sim::NowMs();
    const Bench& bench = Station;

    EXPECT_EQ(end.How, WorkerEnd::Stopped);
    ASSERT_NE(bench.AskedAtMs, 0u) << "the drain was never asked";
    std::vector<int> outcomes;
    for (const AttemptFacts& f : bench.Recorded) outcomes.push_back(f.Outcome);
    EXPECT_EQ(outcomes, c.Outcomes);
    EXPECT_EQ(bench.AttemptsStarted, 1) << "a new attempt began after the drain";
    if (c.StopsWithinMs) {
        EXPECT_LE(stoppedAt - bench.AskedAtMs, c.StopsWithinMs);
    }
    EXPECT_FALSE(sim::Settings().Open) << "the adapter was left open";
}

INSTANTIATE_TEST_SUITE_P(
    Asks, StationDrainTest,
    ::testing::Values(
        DrainCase{"WhileProgramming", ScenarioId::Echoing, true, true, [](const AttemptEvent& e) { return AtPercent(e, 40); },
                  {0}, 0},
        DrainCase{"AtTheFirstPercent", ScenarioId::Flaky, true, true, [](const AttemptEvent& e) { return AtPercent(e, 0); },
                  {0}, 0},
        DrainCase{"WhileTheIdentityIsRead", ScenarioId::Echoing, true, true,
                  [](const AttemptEvent& e) { return e.Kind == AttemptEventKind::DeviceFound; }, {0}, 0},
        DrainCase{"InTheBridgedDeviceOfAUnit", ScenarioId::Bridge, true, true,
                  [](const AttemptEvent& e) { return e.Kind == AttemptEventKind::BridgeTaken; }, {0}, 0},
        DrainCase{"WhileWaitingForTheAdapter", ScenarioId::Echoing, false, true,
                  [](const AttemptEvent& e) {
                      return e.Kind == AttemptEventKind::SleepTold && e.Pause.Reason == SleepReason::AdapterPoll;
                  },
                  {}, 150},
        DrainCase{"WhileSearchingForADevice", ScenarioId::Echoing, true, false,
                  [](const AttemptEvent& e) { return e.Kind == AttemptEventKind::AdapterOpened; }, {}, 150},
        DrainCase{"WhileWaitingForTheUnplug", ScenarioId::Echoing, true, true,
                  [](const AttemptEvent& e) { return e.Kind == AttemptEventKind::WaitingForUnplug; }, {0}, 150}),
    [](const auto& info) { return std::string(info.param.Name); });

// A unit that loses its device is over once its attempt is recorded: the
// station does not search for the device again.
TEST_F(StationDrainTest, AUnitWhoseDeviceIsLostIsNotTriedAgain) {
    SetUpScenarioLine(ScenarioId::Echoing);
    PlugScenarioDevices(ScenarioId::Echoing, 1);
    const WorkerRunEnd end = RunAskingWhen([](const AttemptEvent& e) {
        if (!AtPercent(e, 30)) return false;
        sim::UnplugDevices();
        return true;
    });
    EXPECT_EQ(end.How, WorkerEnd::Stopped);
    ASSERT_EQ(Station.Recorded.size(), 1u);
    EXPECT_NE(Station.Recorded[0].Outcome, 0);
    EXPECT_EQ(Station.AttemptsStarted, 1);
}

// Who may stop a station how: the supervisor asks; the terminal's Ctrl-C
// and a service manager's SIGTERM to the group reach the supervisor too,
// which decides; once the supervisor is gone, the station stops by itself.
TEST(StationSignals, TheSupervisorDecidesWhileItLives) {
    using S = StationStop;
    using A = StationAsk;
    using F = SignalFrom;
    const struct {
        int Sig;
        F From;
        S Stage;
        A Ask;
    } cases[] = {
        {DrainSignal, F::Supervisor, S::Running, A::Finish},
        {DrainSignal, F::Supervisor, S::Finishing, A::Nothing},
        {DrainSignal, F::Supervisor, S::AtOnce, A::Nothing},
        {SIGTERM, F::Supervisor, S::Running, A::AtOnce},
        {SIGTERM, F::Supervisor, S::Finishing, A::AtOnce},
        {SIGTERM, F::Supervisor, S::AtOnce, A::Nothing},  // its stop after the terminal's is one stop
        {SIGINT, F::Other, S::Running, A::Nothing},
        {SIGINT, F::Other, S::Finishing, A::Nothing},
        {SIGTERM, F::Other, S::Finishing, A::Nothing},
        {SIGHUP, F::Other, S::Running, A::Nothing},
        {SIGINT, F::Other, S::AtOnce, A::Nothing},
        {SIGTERM, F::SupervisorGone, S::Running, A::AtOnce},
        {SIGTERM, F::SupervisorGone, S::Finishing, A::AtOnce},
        {SIGINT, F::SupervisorGone, S::AtOnce, A::ExitNow},
        {SIGHUP, F::SupervisorGone, S::Running, A::AtOnce},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StationAskedBy(c.Sig, c.From, c.Stage), c.Ask)
            << "signal " << c.Sig << " from " << int(c.From) << " at stage " << int(c.Stage);
}

}  // namespace
