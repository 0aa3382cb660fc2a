// Whole update attempts on the simulator: the adapter wait, detection, the
// direct and the bridged update, the unsupported device, and the failures
// that end an attempt, each with the pane's lines in order and the boxes.
#include <gtest/gtest.h>

#include <algorithm>

#include "control/attempt.h"
#include "fixture.h"
#include "link/adapter.h"
#include "protocol/identity.h"
#include "protocol/programming.h"
#include "update_helpers.h"
#include "link/link_state.h"
#include "protocol/protocol_state.h"
#include "catalogue/catalogue_state.h"

namespace {

std::string IdLine(const sim::DeviceConfig& d, uint16_t version) {
    char line[64];
    std::snprintf(line, sizeof line, "ID (%05u:%05u) H:%04X B:%04X S:%04X", unsigned(d.Number1),
                  unsigned(d.Number2), unsigned(d.HardwareId), unsigned(d.BootloaderId), unsigned(version));
    return line;
}
std::string IdLine(const sim::DeviceConfig& d) { return IdLine(d, d.SoftwareVersion); }

// The line a shipped slot shows when it is chosen, written out.
std::string SelectedLine(int slot) {
    static const char* const lines[] = {
        "ZX-100 English ver. 02.13", "ZX-100 Deutsch ver. 02.13", "ZX-100 Francais ver. 02.13",
        "ZX-250 English ver. 02.13", "ZX-250 Deutsch ver. 02.13", "ZX-250 Francais ver. 02.13",
    };
    return lines[slot];
}

// The writes after detection: the probes of the search dropped from the front.
std::string TraceAfterDetection() {
    const std::string trace = WriteTrace();
    const size_t first = trace.find_first_not_of('P');
    return first == std::string::npos ? "" : trace.substr(first);
}

const std::vector<std::string> AdapterAndDetection = {"<clear>", "USB adapter o.k.", "Device searching...",
                                                      "Device detected."};

std::vector<std::string> Lines(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const std::string ShippedSupportedList =
    "ZX-100 English (H:1A01), ZX-100 Deutsch (H:1A02), ZX-100 Francais (H:1A03), ZX-250 English (H:2501),\r\n"
    "ZX-250 Deutsch (H:2502), ZX-250 Francais (H:2503)";

struct AttemptTest : SimFixture {
    void SetUp() override {
        SimFixture::SetUp();
        WatchPane();
        sim::SetTimeLimit(sim::NowMs() + 10 * 60 * 1000);  // an attempt that never ends fails the test
    }
    void TearDown() override {
        ResetCatalogue();
        SimFixture::TearDown();
    }
};

TEST_F(AttemptTest, DirectUpdateFromAdapterToFinalRecord) {
    const sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    sim::PlugDevice(device);

    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 0);

    // The identity line before programming and once more before the final
    // record (the progress line above it is overwritten by it).
    EXPECT_EQ(AppendedLines(), Lines(AdapterAndDetection, {IdLine(device), SelectedLine(0), "", IdLine(device)}));
    EXPECT_EQ(TraceAfterDetection(), "IBBBI" + std::string(39, 'W') + "EIF");
    EXPECT_TRUE(sim::Boxes().empty());
    EXPECT_EQ(sim::Device().BreaksSeen, 2u);
    EXPECT_EQ(sim::Device().Commits, 1u);
    EXPECT_EQ(sim::Device().SoftwareVersion, ImageSoftwareVersion(ShippedCatalogue[0].Image));
    EXPECT_EQ(sim::Settings().LatencyMs, 4);
    EXPECT_EQ(sim::Settings().EventChar, 13);
    EXPECT_TRUE(sim::Settings().EventCharEnabled);
    EXPECT_NE(Link.AdapterHandle, nullptr);  // the worker closes it

    // The device now runs the catalogue's version.
    PaneLog().clear();
    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 122);
    EXPECT_EQ(AppendedLines(),
              Lines(AdapterAndDetection, {IdLine(device, ImageSoftwareVersion(ShippedCatalogue[0].Image)),
                                          SelectedLine(0), "Device is up to date"}));
}

TEST_F(AttemptTest, SecondBreakComesBeforeTheSecondIdentityWithTwoHundredMsBetween) {
    sim::PlugDevice(OutdatedDeviceForSlot(0));
    // The break the device saw when each identity request reached it.
    auto breaksAtIdentity = std::make_shared<std::vector<uint32_t>>();
    auto identityAt = std::make_shared<std::vector<uint64_t>>();
    sim::SetRequestHook([breaksAtIdentity, identityAt](const sim::RequestInfo& r) {
        if (r.Command != InfoCommand()) return;
        breaksAtIdentity->push_back(sim::Device().BreaksSeen);
        identityAt->push_back(r.AtMs);
    });
    auto pauses = std::make_shared<std::vector<uint32_t>>();
    auto breakEnds = std::make_shared<std::vector<uint64_t>>();  // the end of each break's sleep
    sim::SetSleepHook([pauses, breakEnds](uint32_t ms) {
        if (ms >= 20) pauses->push_back(ms);
        if (sim::Settings().BreakOn) breakEnds->push_back(sim::NowMs());
    });

    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 0);

    EXPECT_EQ(*breaksAtIdentity, (std::vector<uint32_t>{1, 2, 2}));
    // The line stays quiet for 200 ms after the second break.
    ASSERT_EQ(breakEnds->size(), 2u);
    ASSERT_GE(identityAt->size(), 2u);
    EXPECT_GE((*identityAt)[1] - (*breakEnds)[1], 200u);
    const auto writes = sim::Writes();
    size_t lastBridge = 0;
    for (size_t i = 0; i < writes.size(); ++i)
        if (writes[i].Command == BridgeCommand()) lastBridge = i;
    ASSERT_LT(lastBridge + 1, writes.size()) << "nothing was sent after the bridge request";
    ASSERT_EQ(writes[lastBridge + 1].Command, InfoCommand());
    // The last bridge exchange's rest, the break, then the pause.
    EXPECT_GE(writes[lastBridge + 1].AtMs - writes[lastBridge].AtMs, 1500u + 20u + 20u + 200u);
    const std::vector<uint32_t> afterBridge = {20, 20, 200};
    EXPECT_NE(std::search(pauses->begin(), pauses->end(), afterBridge.begin(), afterBridge.end()), pauses->end());
}

TEST_F(AttemptTest, BridgeModeProgramsTheDeviceBehindTheUnitThenTheUnit) {
    sim::DeviceConfig unit = OutdatedDeviceForSlot(3);
    unit.BridgeUnit = true;
    unit.Number1 = 1;
    const sim::DeviceConfig downstream = OutdatedDeviceForSlot(1);
    sim::PlugBridgedDevices(unit, downstream);

    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 0);

    EXPECT_EQ(AppendedLines(),
              Lines(AdapterAndDetection,
                    {IdLine(unit), "Bridge mode activated", "Device searching...", "Device detected.",
                     IdLine(downstream), SelectedLine(1), "", IdLine(downstream), IdLine(unit), SelectedLine(3), "",
                     IdLine(unit)}));
    EXPECT_TRUE(sim::Boxes().empty());
    const std::string records = std::string(39, 'W') + "E";
    const std::string trace = TraceAfterDetection();
    // Unit identity, one bridge request; the device behind it found, identified,
    // programmed and finalised; then the unit after the break.
    ASSERT_EQ(trace.substr(0, 2), "IB");
    const std::string rest = trace.substr(2);
    const size_t firstIdentity = rest.find('I');
    ASSERT_NE(firstIdentity, std::string::npos);
    EXPECT_EQ(rest.substr(0, firstIdentity), std::string(firstIdentity, 'P'));  // the search
    EXPECT_EQ(rest.substr(firstIdentity), "I" + records + "IF" + "I" + records + "IF");
    for (int which : {0, 1}) {
        EXPECT_EQ(sim::Device(which).Commits, 1u) << which;
        EXPECT_EQ(sim::Device(which).SoftwareVersion, ImageSoftwareVersion(ShippedCatalogue[1].Image)) << which;
    }
}

TEST_F(AttemptTest, UnsupportedDeviceIsShownWithEverySupportedEntry) {
    sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    device.HardwareId = 0x7777;
    device.SoftwareVersion = 0x0100;
    sim::PlugDevice(device);

    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 121);

    EXPECT_EQ(AppendedLines(), Lines(AdapterAndDetection, {IdLine(device), "Error: No update data found"}));
    ASSERT_EQ(sim::Boxes().size(), 1u);
    EXPECT_EQ(sim::Boxes()[0].Kind, sim::BoxSeen::Error);
    EXPECT_EQ(sim::Boxes()[0].Caption, "Unsupported device");
    EXPECT_EQ(sim::Boxes()[0].Text,
              "Firmware for your device is not included.\r\nYour device: (00123:45678) H:7777 B:0207 S:0100"
              "\r\n\r\nSupported devices:\r\n" +
                  ShippedSupportedList);
    EXPECT_EQ(TraceAfterDetection(), "IBBBI");  // nothing programmed
}

TEST_F(AttemptTest, UnsupportedDeviceBehindTheBridgeEndsWithoutTheBox) {
    sim::DeviceConfig unit = OutdatedDeviceForSlot(3);
    unit.BridgeUnit = true;
    sim::DeviceConfig downstream = OutdatedDeviceForSlot(0);
    downstream.HardwareId = 0x7777;
    sim::PlugBridgedDevices(unit, downstream);

    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 121);

    EXPECT_EQ(AppendedLines(), Lines(AdapterAndDetection, {IdLine(unit), "Bridge mode activated", "Device searching...",
                                                           "Device detected.", IdLine(downstream),
                                                           "Error: No update data found"}));
    EXPECT_TRUE(sim::Boxes().empty());
    EXPECT_EQ(sim::Device(0).Commits, 0u);
    EXPECT_EQ(sim::Device(1).Commits, 0u);
}

// After the bridged device, the unit itself is handled as a direct device:
// with no image for it, the message tells the user.
TEST_F(AttemptTest, UnsupportedUnitAfterTheBridgedDeviceShowsTheBox) {
    sim::DeviceConfig unit = OutdatedDeviceForSlot(3);
    unit.BridgeUnit = true;
    unit.HardwareId = 0x7777;
    const sim::DeviceConfig downstream = OutdatedDeviceForSlot(0);
    sim::PlugBridgedDevices(unit, downstream);

    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 121);

    EXPECT_EQ(sim::Device(1).Commits, 1u);
    EXPECT_EQ(AppendedLines().back(), "Error: No update data found");
    ASSERT_EQ(sim::Boxes().size(), 1u);
    EXPECT_EQ(sim::Boxes()[0].Caption, "Unsupported device");
    EXPECT_NE(sim::Boxes()[0].Text.find("Your device: (00123:45678) H:7777 "), std::string::npos);
}

// Only a final record kept by the programming run just finished is sent.
TEST_F(AttemptTest, RunThatKeepsNoFinalRecordSendsNoneAfterAnEarlierOneDid) {
    const sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    sim::PlugDevice(device);
    ASSERT_EQ(OutcomeCode(RunUpdateAttempt()), 0);
    ASSERT_EQ(Protocol.FinalRecord.Count, 170u);  // the shipped image's, still kept

    TestImage image(device.HardwareId, device.BootloaderId, uint16_t(ImageSoftwareVersion(ShippedCatalogue[0].Image) + 1));
    image.Frame().Stop().Final().End();
    TestCatalogue catalogue;
    catalogue.Put(0, "Stops early", 3, 0, image);
    catalogue.Use();
    const size_t from = sim::Writes().size();

    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 0);
    const std::string trace = WriteTrace(from);
    EXPECT_EQ(trace.substr(trace.find_first_not_of('P')), "IBBBIWI");
    EXPECT_EQ(Protocol.FinalRecord.Count, 0u);
}

// The same in bridge mode: the run for the device behind the unit starts
// with an empty final record, whatever an earlier attempt kept.
TEST_F(AttemptTest, BridgedRunThatKeepsNoFinalRecordSendsNoneAfterAnEarlierOneDid) {
    sim::PlugDevice(OutdatedDeviceForSlot(0));
    ASSERT_EQ(OutcomeCode(RunUpdateAttempt()), 0);
    ASSERT_EQ(Protocol.FinalRecord.Count, 170u);

    sim::DeviceConfig unit = OutdatedDeviceForSlot(3);
    unit.BridgeUnit = true;
    const sim::DeviceConfig downstream = OutdatedDeviceForSlot(1);
    TestImage stops(downstream.HardwareId, downstream.BootloaderId, uint16_t(downstream.SoftwareVersion + 1));
    stops.Frame().Stop().Final().End();
    TestImage whole(unit.HardwareId, unit.BootloaderId, uint16_t(unit.SoftwareVersion + 1));
    whole.Frame().Final().End();
    TestCatalogue catalogue;
    catalogue.Put(0, "Stops early", 3, 0, stops);
    catalogue.Put(1, "Whole", 3, 0, whole);
    catalogue.Use();
    sim::PlugBridgedDevices(unit, downstream);
    const size_t from = sim::Writes().size();

    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 0);

    std::string trace = WriteTrace(from);
    trace.erase(std::remove(trace.begin(), trace.end(), 'P'), trace.end());
    // Unit identity and bridge; the device behind: identity, its record, identity
    // and no final record; then the unit: identity, record, identity, final.
    EXPECT_EQ(trace, "IB" "IWI" "IWIF");
    EXPECT_EQ(sim::Device(1).Commits, 0u);
    EXPECT_EQ(sim::Device(0).Commits, 1u);
}

// A unit that takes the bridge request with nothing answering behind it: one
// detection window, then the attempt ends silently.
TEST_F(AttemptTest, BridgedDeviceThatNeverAnswersIsSoughtInOneWindow) {
    sim::DeviceConfig unit = OutdatedDeviceForSlot(3);
    unit.BridgeUnit = true;
    sim::DeviceConfig downstream = OutdatedDeviceForSlot(1);
    downstream.ProbeAnswerEvery = 0;
    downstream.AnswersRequests = false;
    sim::PlugBridgedDevices(unit, downstream);

    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 1);

    EXPECT_EQ(AppendedLines(), Lines(AdapterAndDetection, {IdLine(unit), "Bridge mode activated", "Device searching...",
                                                           "Device not detected."}));
    const uint64_t searching = ShownAt("Device searching...", ShownAt("Bridge mode activated"));
    const uint64_t took = ShownAt("Device not detected.") - searching;
    EXPECT_GE(took, 2500u);
    EXPECT_LT(took, 2500u + 1000u);
    EXPECT_EQ(sim::Device(0).Commits + sim::Device(1).Commits, 0u);
}

TEST_F(AttemptTest, NoAdapterRenewsItsTextsEveryFiveSecondsUntilOneIsPlugged) {
    // Plugged at moments 50 ms apart: a quiet poll slower than every 100 ms
    // would miss at least one of them by more than the bound below.
    for (const uint64_t plugAfterMs : {12345u, 12395u, 12445u, 12495u}) {
        SCOPED_TRACE(plugAfterMs);
        // The clock passes 2^32 ms during the wait.
        StartSim(0xFFFFFFFFull - 7000);
        WatchPane();
        const uint64_t start = sim::NowMs();
        sim::SetTimeLimit(start + 10 * 60 * 1000);
        sim::Adapter().Present = false;
        const uint64_t pluggedAt = start + plugAfterMs;
        sim::At(pluggedAt, [] { sim::PlugAdapter(); });

        EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 1);  // no device behind it

        std::vector<uint64_t> clears;
        for (const auto& e : TimedPaneLog())
            if (e.Text == "<clear>") clears.push_back(e.AtMs);
        ASSERT_GE(clears.size(), 4u);
        // Three rounds without an adapter, each showing the texts again.
        for (size_t k = 1; k < 3; ++k) {
            EXPECT_GE(clears[k] - clears[k - 1], 5000u) << k;
            EXPECT_LE(clears[k] - clears[k - 1], 5000u + 150u) << k;
        }
        const std::vector<std::string> missing = {"<clear>", "USB adapter connection - Failed",
                                                  "Insert USB adapter please."};
        const auto lines = AppendedLines();
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(std::vector<std::string>(lines.begin() + long(3 * k), lines.begin() + long(3 * k + 3)), missing)
                << k;
        // Plugged in: found by the next quiet poll, then cleared and opened with its message.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.begin() + 13),
                  (std::vector<std::string>{"USB adapter o.k.", "<clear>", "USB adapter o.k.", "Device searching..."}));
        EXPECT_EQ(clears.size(), 4u);
        EXPECT_GE(clears[3], pluggedAt);
        EXPECT_LE(clears[3] - pluggedAt, 100u + 20u);
        EXPECT_EQ(lines.back(), "Device not detected.");
    }
}

TEST_F(AttemptTest, AdapterWithoutDeviceSearchesTenWindowsAndEndsSilently) {
    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 1);
    EXPECT_EQ(AppendedLines(), (std::vector<std::string>{"<clear>", "USB adapter o.k.", "Device searching...",
                                                         "Device not detected."}));
    const uint64_t took = ShownAt("Device not detected.") - ShownAt("Device searching...");
    EXPECT_GE(took, 10u * 2500u);
    EXPECT_LT(took, 10u * 2500u + 1000u);
    EXPECT_EQ(TraceAfterDetection(), "");  // probes only
    EXPECT_EQ(sim::Calls().SetBreakOn, 1u);
    EXPECT_TRUE(sim::Boxes().empty());
}

TEST_F(AttemptTest, IdentityThatNeverComesEndsWithSeven) {
    sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    device.AnswersRequests = false;
    sim::PlugDevice(device);
    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 7);
    EXPECT_EQ(AppendedLines(), Lines(AdapterAndDetection, {"Error_GetDeviceInfo !!!"}));
    EXPECT_EQ(TraceAfterDetection(), "IPIPIPIPIP");
}

TEST_F(AttemptTest, RecordNeverAcceptedEndsWithTwoHundredOneAndNoFinalRecord) {
    const sim::DeviceConfig device = OutdatedDeviceForSlot(2);
    sim::PlugDevice(device);
    sim::SetReplyFaultHook([](const sim::RequestInfo& r) {
        sim::ReplyFault f;
        if (r.Command == devproto::CmdWrite && r.Sequence == 7) {
            f.Kind = sim::ReplyFault::WrongCode;
            f.Code = '9';
        }
        return f;
    });
    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 201);
    EXPECT_EQ(AppendedLines(),
              Lines(AdapterAndDetection, {IdLine(device), SelectedLine(2), "", "Error_flash_prog_1 !!!"}));
    EXPECT_EQ(TraceAfterDetection(), "IBBBI" + std::string(7 + 5, 'W'));
    EXPECT_EQ(sim::Device().Commits, 0u);
}

// The device answers the identity after programming, then the line goes
// silent: no echo, no reply. The attempt asks for a silent repeat.
TEST_F(AttemptTest, FinalRecordUnansweredOnASilentLineAsksForASilentRepeat) {
    const sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    sim::PlugDevice(device);
    auto identities = std::make_shared<int>(0);
    sim::SetRequestHook([identities](const sim::RequestInfo& r) {
        if (r.Command != InfoCommand() || ++*identities != 3) return;
        // Once that exchange has had its rest, the line is dead.
        auto armed = std::make_shared<bool>(true);
        sim::SetSleepHook([armed](uint32_t ms) {
            if (!*armed || ms < 20) return;
            *armed = false;
            sim::Line().Echo = false;
            sim::UnplugDevices();
        });
    });

    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 1);

    EXPECT_EQ(AppendedLines(), Lines(AdapterAndDetection, {IdLine(device), SelectedLine(0), "", IdLine(device)}));
    EXPECT_EQ(TraceAfterDetection(), "IBBBI" + std::string(39, 'W') + "EI" + "FFFFF");
    EXPECT_EQ(sim::Device().Commits, 0u);
    EXPECT_TRUE(sim::Boxes().empty());
}

}  // namespace
