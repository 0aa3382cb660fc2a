// The worker's run as the single updater and a station start it, on the
// virtual clock: each way it can end, with its exit status, told before the
// adapter is closed.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "cli/exit_status.h"
#include "cli/port_notice.h"
#include "cli/worker_run.h"
#include "control/core_state.h"
#include "driver/driver.h"
#include "host/host.h"
#include "pane/status_pane.h"
#include "platform/posix/host_posix.h"
#include "scenarios/scenarios.h"
#include "sim/sim.h"

namespace {

// What the run told of its end, and whether the adapter was still open then.
struct Told {
    int Times = 0;
    WorkerRunEnd End = {WorkerEnd::Declined, -99, {}};
    bool AdapterOpen = false;
};

void Remember(void* context, const WorkerRunEnd& end) {
    Told& told = *static_cast<Told*>(context);
    ++told.Times;
    told.End = end;
    told.AdapterOpen = sim::Settings().Open;
}

void UnplugWhenAsked(void*, const char* text, bool) {
    if (text && std::string(text) == "Disconnect device please.")
        sim::At(sim::NowMs() + 3000, [] { sim::UnplugDevices(); });
}

enum class Stop { None, Host, PortRefused, NoMemory };

struct RunCase {
    const char* Name;
    bool Once;
    ScenarioId Scenario;
    Stop ThrownAt5s;  // thrown out of the first sleep five seconds in
    WorkerEnd How;
    int Status;
    const char* Failure;
    bool OpenWhenTold;  // the worker loop closes the adapter itself before it asks
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.Name; }

class WorkerRunTest : public ::testing::TestWithParam<RunCase> {
protected:
    void SetUp() override {
        sim::Reset(sim::Clock::Virtual);
        ResetCoreState();
        InstallDriver(sim::Backend(), sim::TheWorld());
        InstallHost(sim::VirtualHost(), sim::TheWorld());
        sim::SetTimeLimit(sim::NowMs() + 10 * 60 * 1000);
    }
    void TearDown() override {
        ResetCoreState();
        sim::Reset();
    }
};

TEST_P(WorkerRunTest, EndsWithTheStatusOfHowItEnded) {
    const RunCase& c = GetParam();
    SetUpScenarioLine(c.Scenario);
    PlugScenarioDevices(c.Scenario, 1);
    // The device is unplugged once it is updated, so that the worker asks.
    SetStatusPaneObserver(UnplugWhenAsked, nullptr);
    const uint64_t stopAt = sim::NowMs() + 5000;
    const Stop stop = c.ThrownAt5s;
    sim::SetSleepHook([stopAt, stop](uint32_t) {
        if (sim::NowMs() < stopAt) return;
        if (stop == Stop::Host) throw HostStop{};
        if (stop == Stop::PortRefused) throw PortRefusedStop{};
        if (stop == Stop::NoMemory) throw std::bad_alloc{};
    });

    Told told;
    const WorkerRunEnd end =
        RunWorker({.Once = c.Once, .StoppedStatus = 143, .Ending = Remember, .Context = &told});

    EXPECT_EQ(end.How, c.How);
    EXPECT_EQ(end.Status, c.Status);
    EXPECT_EQ(end.Failure, c.Failure);
    EXPECT_EQ(told.Times, 1);
    EXPECT_EQ(told.End.Status, c.Status);
    EXPECT_EQ(told.AdapterOpen, c.OpenWhenTold);
    EXPECT_FALSE(sim::Settings().Open) << "the run left the adapter open";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WorkerRunTest,
    ::testing::Values(
        RunCase{"OnceUpToDate", true, ScenarioId::UpToDate, Stop::None, WorkerEnd::AttemptReported, 122, "", true},
        RunCase{"OnceUnsupported", true, ScenarioId::Unsupported, Stop::None, WorkerEnd::AttemptReported, 121, "", true},
        RunCase{"WorkerDeclined", false, ScenarioId::Echoing, Stop::None, WorkerEnd::Declined, 0, "", false},
        RunCase{"HostStop", false, ScenarioId::Echoing, Stop::Host, WorkerEnd::Stopped, 143, "", true},
        RunCase{"PortRefused", true, ScenarioId::Echoing, Stop::PortRefused, WorkerEnd::PortRefused,
                ExitPortRefused, "", true},
        RunCase{"OutOfMemory", false, ScenarioId::Echoing, Stop::NoMemory, WorkerEnd::NoResources,
                ExitNoResources, "out of memory", true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
