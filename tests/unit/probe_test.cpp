// Presence probe, detection windows, the device search and the unplug wait.
#include <gtest/gtest.h>

#include "fixture.h"
#include "link/probe.h"
#include "link_helpers.h"
#include "link/link_state.h"

namespace {

using Lines = std::vector<std::string>;

// Fixture of the probe tests. Time here is the simulated clock, so limits such as 2500 ms cost no
// real waiting, and the tests check results, elapsed simulated time and the lines left in the pane
// log.
struct ProbeTest : SimFixture {
    // Clearing the log after opening keeps the adapter's own lines out of the exact comparisons
    // below.
    void OpenLine() { OpenSimAdapter(); PaneLog().clear(); }
    // Schedules raw bytes on the line without a device, which lets a test choose exactly how
    // replies fall into reads. Schedule before the call that polls, since that call advances the
    // clock.
    static void ArriveIn(uint64_t delayMs, std::vector<uint8_t> bytes) {
        sim::At(sim::NowMs() + delayMs, [bytes] { sim::InjectNoise(bytes); });
    }
    // The spinner characters of every prompt shown, in order.
    static std::string Spinners() {
        std::string out;
        const std::string prefix = "~Reconnect device please. (";
        // A prompt is the prefix, one spinner character and a closing bracket, hence the size of
        // prefix plus 2.
        for (const auto& s : PaneLog())
            if (s.rfind(prefix, 0) == 0 && s.size() == prefix.size() + 2 && s.back() == ')')
                out += s[prefix.size()];
        return out;
    }
};

TEST_F(ProbeTest, DeviceAnsweringEveryProbeIsDetectedWithoutPrompt) {
    sim::PlugDevice(SomeDevice());
    OpenLine();
    const uint64_t start = sim::NowMs();
    EXPECT_EQ(SearchDevice(10), DetectionResult::DeviceDetected);
    EXPECT_EQ(PaneLog(), (Lines{"Device searching...", "Device detected."}));
    EXPECT_LT(sim::NowMs() - start, 100u);
    EXPECT_GE(sim::Device().ProbesAnswered, 4u);
}

TEST_F(ProbeTest, ProbeLeavesItselfInTheTxFrame) {
    sim::PlugDevice(SomeDevice());
    OpenLine();
    LoadRequest(devproto::CmdIdentity, 0, 32);
    EXPECT_EQ(ProbeDevice(), DetectionResult::DeviceDetected);
    EXPECT_EQ(Link.TxLength, 5u);
    EXPECT_EQ(std::vector<uint8_t>(Link.TxFrame, Link.TxFrame + 5), std::vector<uint8_t>(ProbeFrame, ProbeFrame + 5));
    sim::UnplugDevices();
    EXPECT_EQ(ProbeDevice(), DetectionResult::DeviceNotDetected);
}

TEST_F(ProbeTest, OwnEchoAndALoneStartByteAreNoReply) {
    OpenLine();  // echoing line, nobody there: only the probe's echo comes back
    EXPECT_EQ(ProbeDevice(), DetectionResult::DeviceNotDetected);
    ArriveIn(1, {0x00, 0xAC});
    EXPECT_EQ(ProbeDevice(), DetectionResult::DeviceNotDetected);
}

// Three replies in a window are not enough, and the next window counts anew.
TEST_F(ProbeTest, ThreeRepliesFailTheWindowAndTheCountStartsAgain) {
    sim::PlugDevice(SomeDevice());
    OpenLine();
    int window = 0;
    uint64_t windowStart = sim::NowMs();
    sim::SetSleepHook([&](uint32_t) {
        if (sim::Device().Connected && sim::Device().ProbesAnswered >= uint32_t(3 * (window + 1)))
            sim::UnplugDevices();
        if (!sim::Device().Connected && sim::NowMs() - windowStart >= 2500 && window == 0) {
            window = 1;
            windowStart = sim::NowMs();
            sim::ReplugDevices();
        }
    });
    EXPECT_EQ(AwaitDevice(), DetectionResult::DeviceNotDetected);
    EXPECT_EQ(AwaitDevice(), DetectionResult::DeviceNotDetected);
    EXPECT_EQ(sim::Device().ProbesAnswered, 6u);
}

TEST_F(ProbeTest, TwoRepliesInOneReadCountTwice) {
    OpenLine();
    ArriveIn(10, {0xAC, 0x3A, 0xAC, 0x3A});
    ArriveIn(40, {0xAC, 0x3A, 0xAC, 0x3A});
    const uint64_t start = sim::NowMs();
    EXPECT_EQ(AwaitDevice(), DetectionResult::DeviceDetected);
    EXPECT_LT(sim::NowMs() - start, 100u);
}

TEST_F(ProbeTest, ReplySplitAcrossTwoReadsIsNotSeen) {
    OpenLine();
    for (uint64_t t = 10; t < 2400; t += 40) {
        ArriveIn(t, {0xAC});
        ArriveIn(t + 20, {0x3A});
    }
    EXPECT_EQ(AwaitDevice(), DetectionResult::DeviceNotDetected);
}

TEST_F(ProbeTest, SpinnerTurnsInOrderAcrossWindowsAndSearches) {
    OpenLine();
    EXPECT_EQ(SearchDevice(2), DetectionResult::DeviceNotDetected);
    EXPECT_EQ(SearchDevice(1), DetectionResult::DeviceNotDetected);
    const std::string spins = Spinners();
    ASSERT_GE(spins.size(), 12u);
    const std::string cycle = "-\\|/";
    for (size_t i = 0; i < spins.size(); ++i) EXPECT_EQ(spins[i], cycle[i % 4]) << i;
    EXPECT_EQ(AppendedLines(), (Lines{"Device searching...", "Device not detected.",
                                      "Device searching...", "Device not detected."}));
}

struct WindowsCase {
    int n;
    // Windows expected to run; differs from n when n is below 1, as with 0 and -5, which still
    // give one.
    uint64_t windows;
};

class SearchWindows : public ProbeTest, public ::testing::WithParamInterface<WindowsCase> {};

TEST_P(SearchWindows, RunsAtMostNWindowsAndAtLeastOne) {
    OpenLine();
    const uint64_t start = sim::NowMs();
    EXPECT_EQ(SearchDevice(GetParam().n), DetectionResult::DeviceNotDetected);
    const uint64_t took = sim::NowMs() - start;
    EXPECT_GE(took, GetParam().windows * 2500);
    EXPECT_LT(took, GetParam().windows * 2500 + GetParam().windows * 30);
}

INSTANTIATE_TEST_SUITE_P(Counts, SearchWindows,
                         ::testing::Values(WindowsCase{10, 10}, WindowsCase{3, 3}, WindowsCase{1, 1},
                                           WindowsCase{0, 1}, WindowsCase{-5, 1}));

TEST_F(ProbeTest, DeviceAppearingInTheThirdWindowIsFound) {
    OpenLine();
    sim::At(sim::NowMs() + 6000, [] { sim::PlugDevice(SomeDevice()); });
    EXPECT_EQ(SearchDevice(10), DetectionResult::DeviceDetected);
    EXPECT_GE(sim::NowMs(), 6000u);
    EXPECT_EQ(AppendedLines().back(), "Device detected.");
}

TEST_F(ProbeTest, AdapterPulledMidWindowEndsTheSearchQuickly) {
    OpenLine();
    const uint64_t start = sim::NowMs();
    sim::At(start + 1000, [] { sim::PullAdapter(); });
    EXPECT_EQ(SearchDevice(10), DetectionResult::DeviceNotDetected);
    EXPECT_EQ(Link.LinkFault, 1);
    EXPECT_LT(sim::NowMs() - start, 1000u + 9u * 30u + 30u);
    EXPECT_EQ(AppendedLines().back(), "Device not detected.");
}

TEST_F(ProbeTest, WaitForDisconnectKeepsWaitingForADeviceAnsweringEveryThirdProbe) {
    sim::DeviceConfig d = SomeDevice();
    // Two unanswered probes in a row must not pass for a disconnect.
    d.ProbeAnswerEvery = 3;
    sim::PlugDevice(d);
    OpenLine();
    const uint64_t start = sim::NowMs();
    sim::At(start + 10000, [] { sim::UnplugDevices(); });
    WaitForDisconnect();
    const uint64_t took = sim::NowMs() - start;
    EXPECT_GE(took, 10000u);
    EXPECT_LE(took, 10000u + 300u);
}

TEST_F(ProbeTest, WaitForDisconnectReturnsSoonAfterTheDeviceGoesQuiet) {
    sim::PlugDevice(SomeDevice());
    OpenLine();
    const uint64_t start = sim::NowMs();
    sim::At(start + 3000, [] { sim::UnplugDevices(); });
    WaitForDisconnect();
    // The lower limit shows that the wait does not end at the very moment of unplugging but needs
    // some silence first.
    EXPECT_GE(sim::NowMs() - start, 3000u + 60u);
    EXPECT_LE(sim::NowMs() - start, 3000u + 300u);
}

TEST_F(ProbeTest, DetectionAcrossTheTickWrap) {
    StartSim(0xFFFFFFFFull - 1200);
    OpenLine();
    const uint64_t start = sim::NowMs();
    EXPECT_EQ(SearchDevice(1), DetectionResult::DeviceNotDetected);
    EXPECT_GE(sim::NowMs() - start, 2500u);
    EXPECT_LT(sim::NowMs() - start, 2530u);
    EXPECT_EQ(Spinners().size(), 5u);

    sim::PlugDevice(SomeDevice());
    EXPECT_EQ(SearchDevice(1), DetectionResult::DeviceDetected);
}

}  // namespace
