// Opening the adapter: the device list, its refresh passes with the port
// sweep, the open by description, the line settings and their failure texts.
#include <gtest/gtest.h>

#include "fixture.h"
#include "link/probe.h"
#include "link_helpers.h"
#include "link/link_state.h"

namespace {

using Lines = std::vector<std::string>;

// Takes the left side by value, so appending changes only the copy. The table uses it to put one
// closing line after ten equal error lines.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct AdapterTest : SimFixture {};

// One way of opening the adapter. `setup` is a plain function pointer, so its lambdas can capture
// nothing and reach the simulator through its global functions. `pane` is the complete expected
// output, an empty list meaning that nothing may be written.
struct OpenCase {
    const char* name;
    void (*setup)();
    bool quiet;
    int result;
    Lines pane;
    bool open;
};

// Uses WithParamInterface because the fixture already derives from a GoogleTest test class;
// TestWithParam would bring in a second one.
class OpenAdapterCases : public AdapterTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenAdapterCases, ResultTextsAndHandle) {
    const auto& c = GetParam();
    c.setup();
    EXPECT_EQ(int(OpenAdapter(c.quiet)), c.result);
    EXPECT_EQ(AppendedLines(), c.pane);
    EXPECT_EQ(Link.AdapterHandle != nullptr, c.open);
}

// Result 101 means the device list could not be created, 102 that no adapter was found or it
// refused to open. Quiet suppresses the two lines of a 102 but not the error of a 101. A failed
// line setting or list fetch is only reported: the opening goes on, returns 0 and leaves a handle.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenAdapterCases,
    ::testing::Values(
        OpenCase{"Present", [] {}, false, 0, {"USB adapter o.k."}, true},
        OpenCase{"PresentQuiet", [] {}, true, 0, {"USB adapter o.k."}, true},
        OpenCase{"NoDevice", [] { sim::Adapter().Present = false; }, false, 102,
                 {"USB adapter connection - Failed", "Insert USB adapter please."}, false},
        OpenCase{"NoDeviceQuiet", [] { sim::Adapter().Present = false; }, true, 102, {}, false},
        OpenCase{"ListCannotBeCreated", [] { sim::Adapter().CreateListFails = true; }, false, 101,
                 {"Error USB adapter invalid"}, false},
        OpenCase{"ListCannotBeCreatedQuiet", [] { sim::Adapter().CreateListFails = true; }, true,
                 101, {"Error USB adapter invalid"}, false},
        OpenCase{"OpenRefused", [] { sim::Adapter().OpenFails = true; }, false, 102,
                 {"USB adapter connection - Failed", "Insert USB adapter please."}, false},
        OpenCase{"BaudRateFails", [] { sim::Adapter().BaudRateFails = true; }, false, 0,
                 {"Error FT_SetBaudRate Failed", "USB adapter o.k."}, true},
        OpenCase{"AllSettingsFail",
                 [] {
                     // The order of these flags has no effect; the order of the expected error
                     // lines is that in which the opening makes its settings.
                     sim::Adapter().FlowControlFails = true;
                     sim::Adapter().DataCharacteristicsFails = true;
                     sim::Adapter().BaudRateFails = true;
                 },
                 true, 0,
                 {"Error FT_SetFlowControl Failed", "Error FT_SetDataCharacteristics Failed",
                  "Error FT_SetBaudRate Failed", "USB adapter o.k."},
                 true},
        OpenCase{"FetchFailsEveryPass", [] { sim::Adapter().GetListFails = true; }, false, 0,
                 Lines(10, "Error FT_GetDeviceInfoList") + Lines{"USB adapter o.k."}, true},
        OpenCase{"AbsurdDeviceCount", [] { sim::Adapter().ListCount = 0xFFFFFFFFu; }, false, 0,
                 {"USB adapter o.k."}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdapterTest, NoDeviceMeansNoListFetchAndNoSweep) {
    sim::Adapter().Present = false;
    sim::SetComPorts({1, 2, 3});
    EXPECT_EQ(OpenAdapter(false), OpenAdapterResult::AdapterOpenFailed);
    EXPECT_EQ(sim::Calls().GetDeviceList, 0u);
    EXPECT_EQ(sim::ComPortsTried(), 0u);
}

TEST_F(AdapterTest, ZeroDeviceIdMakesTenPassesEachWithAFullSweepThenOpens) {
    sim::Adapter().ZeroIdFetches = 1000;
    sim::SetComPorts({3, 255});
    EXPECT_EQ(OpenAdapter(false), OpenAdapterResult::AdapterOpen);
    EXPECT_EQ(sim::Calls().GetDeviceList, 10u);
    EXPECT_EQ(sim::Calls().CreateDeviceList, 11u);
    EXPECT_EQ(sim::ComPortsTried(), 10u * 255u);
    EXPECT_EQ(sim::Calls().OpenEx, 1u);
    EXPECT_EQ(AppendedLines(), Lines{"USB adapter o.k."});
}

TEST_F(AdapterTest, DeviceIdAppearingAfterTwoRefreshesEndsThePasses) {
    sim::Adapter().ZeroIdFetches = 2;
    EXPECT_EQ(OpenAdapter(false), OpenAdapterResult::AdapterOpen);
    EXPECT_EQ(sim::Calls().GetDeviceList, 3u);
    EXPECT_EQ(sim::ComPortsTried(), 2u * 255u);
}

// The adapter goes between creating the list and fetching it: the fetch
// reports no device, and the passes end without a sweep of the ports.
TEST_F(AdapterTest, AdapterGoneBeforeTheFetchEndsThePassesWithoutASweep) {
    sim::Adapter().ZeroIdFetches = 1000;
    sim::SetComPorts({1});
    sim::SetCallCostUs(10);
    // Creating the list ends 5 us before a millisecond turns, the fetch
    // begins after it.
    sim::AdvanceUs(1000 - sim::NowUs() % 1000 - 15);
    sim::At(sim::NowMs() + 1, [] { sim::PullAdapter(); });
    EXPECT_EQ(OpenAdapter(true), OpenAdapterResult::AdapterOpenFailed);
    EXPECT_EQ(sim::Calls().GetDeviceList, 1u);
    EXPECT_EQ(sim::ComPortsTried(), 0u);
}

TEST_F(AdapterTest, AbsurdDeviceCountIsNeverFetched) {
    sim::Adapter().ListCount = 0xFFFFFFFFu;
    EXPECT_EQ(OpenAdapter(false), OpenAdapterResult::AdapterOpen);
    EXPECT_EQ(sim::Calls().GetDeviceList, 0u);
}

TEST_F(AdapterTest, ReopeningClosesTheOpenAdapterFirst) {
    ASSERT_EQ(OpenAdapter(false), OpenAdapterResult::AdapterOpen);
    const DriverHandle first = Link.AdapterHandle;
    Link.LinkFault = 3;
    ASSERT_EQ(OpenAdapter(false), OpenAdapterResult::AdapterOpen);
    EXPECT_EQ(sim::Calls().Close, 1u);
    EXPECT_NE(Link.AdapterHandle, nullptr);
    EXPECT_NE(Link.AdapterHandle, first);
    EXPECT_EQ(Link.LinkFault, 0);
    EXPECT_EQ(AppendedLines(), (Lines{"USB adapter o.k.", "USB adapter o.k."}));
}

// A search that ended because the adapter went leaves LinkFault set; the
// next opening clears it, so the windows after it run their full length.
TEST_F(AdapterTest, AdapterPulledAndPluggedBackFindsTheDeviceAfterTheNextOpen) {
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    sim::PullAdapter();
    EXPECT_EQ(SearchDevice(1), DetectionResult::DeviceNotDetected);
    ASSERT_NE(Link.LinkFault, 0);
    sim::PlugAdapter();
    ASSERT_EQ(OpenAdapter(true), OpenAdapterResult::AdapterOpen);
    EXPECT_EQ(SearchDevice(1), DetectionResult::DeviceDetected);
}

TEST_F(AdapterTest, LineSettingsAndTheirFailureTexts) {
    ASSERT_EQ(OpenAdapter(false), OpenAdapterResult::AdapterOpen);
    EXPECT_EQ(SetAdapterLatency(), AdapterSettingResult::SettingTaken);
    EXPECT_EQ(SetAdapterEventChar(), AdapterSettingResult::SettingTaken);
    sim::Adapter().LatencyFails = true;
    sim::Adapter().CharsFails = true;
    EXPECT_EQ(SetAdapterLatency(), AdapterSettingResult::SettingRefused);
    EXPECT_EQ(SetAdapterEventChar(), AdapterSettingResult::SettingRefused);
    EXPECT_EQ(AppendedLines(), (Lines{"USB adapter o.k.", "\r\n FT_SetLatencyTimer Failed",
                                      "\r\n FT_SetChars Failed"}));
}

TEST_F(AdapterTest, BreakPulseAndCloseWithoutAnAdapterCallNothing) {
    const uint64_t start = sim::NowMs();
    SendBreakPulse();
    EXPECT_EQ(sim::NowMs() - start, 20u);
    CloseAdapter();
    EXPECT_EQ(sim::Calls().Total(), 0u);
    EXPECT_EQ(Link.AdapterHandle, nullptr);
}

TEST_F(AdapterTest, BreakPulseReachesTheDevice) {
    sim::PlugDevice(SomeDevice());
    ASSERT_EQ(OpenAdapter(false), OpenAdapterResult::AdapterOpen);
    // What the program slept, and whether the line was in break meanwhile.
    std::vector<std::pair<bool, uint32_t>> sleeps;
    sim::SetSleepHook([&](uint32_t ms) { sleeps.emplace_back(sim::Settings().BreakOn, ms); });
    SendBreakPulse();
    EXPECT_EQ(sleeps, (std::vector<std::pair<bool, uint32_t>>{{true, 20}}));
    EXPECT_FALSE(sim::Settings().BreakOn);
    EXPECT_EQ(sim::Calls().SetBreakOn, 1u);
    EXPECT_EQ(sim::Calls().SetBreakOff, 1u);
    EXPECT_EQ(sim::Device().BreaksSeen, 1u);
    CloseAdapter();
    EXPECT_EQ(sim::Calls().Close, 1u);
    EXPECT_EQ(Link.AdapterHandle, nullptr);
}

}  // namespace
