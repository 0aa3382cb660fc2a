// The --stats figures of a whole update in each scenario that programs a
// device, on the virtual clock: the simulator's account, every pause and
// what is taken off them, line for line as a real-time run prints them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "scenarios/scenarios.h"
#include "cli/updater/stats.h"
#include "control/worker.h"
#include "driver/driver.h"
#include "sim/sim.h"
#include "control/core_state.h"

namespace {

// One scenario and the text its report must contain. Figures are compared as whole strings, so
// column spacing, rounding and wording matter as much as the numbers.
struct StatsCase {
    const char* Name;
    ScenarioId Id;
    std::vector<std::string> Figures;  // the report's lines from "line busy" to "floor + pauses"
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to name the parameter in
// failure messages; without it the struct would be dumped as raw bytes.
void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.Name; }

// The report's lines from "line busy:" to "floor + pauses:", the ones that do
// not depend on how fast the host is.
std::vector<std::string> FixedFigures(const std::string& report) {
    // Stays empty when the report has no "line busy:" line, and runs on to the report's end when
    // "floor + pauses:" is absent. Either way the comparison with the expected lines fails instead
    // of passing on a partial report.
    std::vector<std::string> lines;
    std::istringstream in(report);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 can match only at the start of the line, so it is a prefix test.
        // The flag is set before the line is stored, which keeps the "line busy:" line itself in
        // the result.
        if (line.rfind("  line busy:", 0) == 0) inside = true;
        // The ratio of wall time to floor stands inside the range but changes with the host, so it
        // alone is dropped.
        if (inside && line.rfind("  wall time / floor:", 0) != 0) lines.push_back(line);
        // Tested after the push, so the closing "floor + pauses:" line is still part of the
        // result.
        if (line.rfind("  floor + pauses:", 0) == 0) break;
    }
    return lines;
}

class StatsFigures : public ::testing::TestWithParam<StatsCase> {
protected:
    StatsAccount Stats;
    void TearDown() override {
        StopStats(&Stats);
        InstallDriver(nullptr, nullptr);
        sim::Reset();
    }
};

TEST_P(StatsFigures, AreTheSimulatorsAccountAndThePausesTheCoreAskedFor) {
    const StatsCase& c = GetParam();
    sim::Reset(sim::Clock::Virtual);
    SetUpScenarioLine(c.Id);
    PlugScenarioDevices(c.Id, 1);
    ResetCoreState();
    InstallDriver(sim::Backend(), sim::TheWorld());
    InstallHost(sim::VirtualHost(), sim::TheWorld());
    sim::SetTimeLimit(sim::NowMs() + 10 * 60 * 1000);
    StartStats(&Stats);
    ASSERT_EQ(OutcomeCode(RunReportedAttempt()), 0);
    const std::string report = StatsReport(&Stats);
    EXPECT_EQ(FixedFigures(report), c.Figures) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, StatsFigures,
    ::testing::Values(
        StatsCase{"Echoing", ScenarioId::Echoing,
                  {"  line busy:                     20.460 s   every byte sent and received, at 3840 bytes/s",
                   "  device busy:                    2.717 s   the device's own processing",
                   "  floor:                         23.177 s   line busy + device busy",
                   "  pauses:                         5.704 s   what the protocol prescribes:",
                   "    rests after exchanges:        0.940 s   47 x 20 ms",
                   "    break pulses:                 0.040 s   2 x 20 ms",
                   "    rests after a break:          0.200 s   1 x 200 ms",
                   "    detection turns:              0.024 s   4 x 6 ms",
                   "    probes between tries:         0.000 s   0 x 20 ms",
                   "    unanswered tries:             4.500 s   3, each its reply timeout (and echo window, retry pause)",
                   "  floor + pauses:                28.870 s   less 10.2 ms of line and device time inside those pauses"}},
        StatsCase{"NoEcho", ScenarioId::NoEcho,
                  {"  line busy:                     20.515 s   every byte sent and received, at 3840 bytes/s",
                   "  device busy:                    2.721 s   the device's own processing",
                   "  floor:                         23.236 s   line busy + device busy",
                   "  pauses:                        10.624 s   what the protocol prescribes:",
                   "    rests after exchanges:        1.000 s   50 x 20 ms",
                   "    break pulses:                 0.040 s   2 x 20 ms",
                   "    rests after a break:          0.200 s   1 x 200 ms",
                   "    detection turns:              0.024 s   4 x 6 ms",
                   "    probes between tries:         0.060 s   3 x 20 ms",
                   "    unanswered tries:             9.300 s   6, each its reply timeout (and echo window, retry pause)",
                   "  floor + pauses:                33.759 s   less 100.5 ms of line and device time inside those pauses"}},
        StatsCase{"Bridge", ScenarioId::Bridge,
                  {"  line busy:                     40.853 s   every byte sent and received, at 3840 bytes/s",
                   "  device busy:                    5.434 s   the device's own processing",
                   "  floor:                         46.287 s   line busy + device busy",
                   "  pauses:                         2.048 s   what the protocol prescribes:",
                   "    rests after exchanges:        1.760 s   88 x 20 ms",
                   "    break pulses:                 0.040 s   2 x 20 ms",
                   "    rests after a break:          0.200 s   1 x 200 ms",
                   "    detection turns:              0.048 s   8 x 6 ms",
                   "    probes between tries:         0.000 s   0 x 20 ms",
                   "    unanswered tries:             0.000 s   0, each its reply timeout (and echo window, retry pause)",
                   "  floor + pauses:                48.314 s   less 20.4 ms of line and device time inside those pauses"}},
        StatsCase{"Flaky", ScenarioId::Flaky,
                  {"  line busy:                     25.352 s   every byte sent and received, at 3840 bytes/s",
                   "  device busy:                    2.727 s   the device's own processing",
                   "  floor:                         28.079 s   line busy + device busy",
                   "  pauses:                        22.724 s   what the protocol prescribes:",
                   "    rests after exchanges:        1.140 s   57 x 20 ms",
                   "    break pulses:                 0.040 s   2 x 20 ms",
                   "    rests after a break:          0.200 s   1 x 200 ms",
                   "    detection turns:              0.024 s   4 x 6 ms",
                   "    probes between tries:         0.020 s   1 x 20 ms",
                   "    unanswered tries:            21.300 s   13, each its reply timeout (and echo window, retry pause)",
                   "  floor + pauses:                50.275 s   less 528.1 ms of line and device time inside those pauses"}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
