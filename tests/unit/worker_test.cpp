// The update worker on the simulator: outcome texts, the pause and the wait
// for the unplug after a failure, the question after a success, starting
// over and ending, and a device pulled in the middle of programming.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "control/worker.h"
#include "fixture.h"
#include "link/adapter.h"
#include "update_helpers.h"
#include "link/link_state.h"
#include "catalogue/catalogue_state.h"

namespace {

struct WorkerTest : SimFixture {
    void SetUp() override {
        SimFixture::SetUp();
        WatchPane();
        sim::SetTimeLimit(sim::NowMs() + 30 * 60 * 1000);
    }
    // Runs the worker until it returns (true) or the time limit stops it (false).
    static bool RunWorker(uint32_t* result) {
        try {
            *result = UpdateWorker();
            return true;
        } catch (const sim::TimeLimitReached&) {
            return false;
        }
    }
    // The technician pulls the device `delayMs` after the pane asks for it.
    static void UnplugWhenAsked(uint64_t delayMs) {
        WhenShown("Disconnect device please.", [delayMs] { sim::At(sim::NowMs() + delayMs, [] { sim::UnplugDevices(); }); });
    }
    static size_t Count(const std::vector<std::string>& lines, const std::string& text) {
        return size_t(std::count(lines.begin(), lines.end(), text));
    }
};

TEST_F(WorkerTest, SuccessAsksOnlyOnceTheDeviceIsUnpluggedAndNoEndsTheProgram) {
    sim::PlugDevice(OutdatedDeviceForSlot(0));
    UnplugWhenAsked(6000);
    uint32_t result = 99;

    ASSERT_TRUE(RunWorker(&result));

    EXPECT_EQ(result, 0u);
    const auto lines = AppendedLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"", "Update done o.k.", "Disconnect device please."}));
    ASSERT_EQ(sim::Boxes().size(), 1u);
    const sim::BoxSeen& box = sim::Boxes()[0];
    EXPECT_EQ(box.Kind, sim::BoxSeen::Question);
    EXPECT_EQ(box.Text, "Update another device?");
    EXPECT_EQ(box.Caption, "Update done o.k.");
    EXPECT_EQ(box.Answer, AnswerNo);
    EXPECT_GE(box.AtMs, ShownAt("Disconnect device please.") + 6000);
    EXPECT_LE(box.AtMs, ShownAt("Disconnect device please.") + 6000 + 500);
    EXPECT_EQ(sim::ExitCommandsPosted(), 1u);
    EXPECT_EQ(Link.AdapterHandle, nullptr);
    EXPECT_EQ(sim::Device().Commits, 1u);
}

TEST_F(WorkerTest, YesStartsAnotherAttemptForTheNextDevice) {
    sim::PlugDevice(OutdatedDeviceForSlot(0));
    UnplugWhenAsked(500);
    UnplugWhenAsked(500);
    sim::DeviceConfig second = OutdatedDeviceForSlot(4);
    second.Number1 = 2;
    WhenShown("Device searching...", [] {});
    WhenShown("Device searching...", [second] { sim::At(sim::NowMs() + 1000, [second] { sim::PlugDevice(second); }); });
    sim::ScriptAnswers({AnswerYes});
    uint32_t result = 99;

    ASSERT_TRUE(RunWorker(&result));

    EXPECT_EQ(result, 0u);
    ASSERT_EQ(sim::Boxes().size(), 2u);
    EXPECT_EQ(sim::Boxes()[0].Answer, AnswerYes);
    EXPECT_EQ(sim::Boxes()[1].Answer, AnswerNo);
    EXPECT_EQ(Count(AppendedLines(), "Update done o.k."), 2u);
    // The second attempt began with a cleared pane after the Yes.
    EXPECT_NE(ShownAt("<clear>", sim::Boxes()[0].AtMs), UINT64_MAX);
    EXPECT_EQ(sim::Device().Config.HardwareId, second.HardwareId);
    EXPECT_EQ(sim::Device().Commits, 1u);
    EXPECT_EQ(sim::ExitCommandsPosted(), 1u);
}

struct FailureCase {
    const char* name;
    uint64_t unplugAfterMs;  // after the error text
    uint64_t nextAttemptAfterMs;
};

class AfterFailure : public WorkerTest, public ::testing::WithParamInterface<FailureCase> {};

// An up-to-date device is a failed attempt: the text, at least 2 s, then the
// wait until the device stops answering, and the next attempt.
TEST_P(AfterFailure, WaitsTwoSecondsAndThenForTheUnplug) {
    const FailureCase& c = GetParam();
    sim::PlugDevice(DeviceForSlot(0, ImageSoftwareVersion(ShippedCatalogue[0].Image)));
    // What the pane shows shortly before the next attempt may begin.
    auto visibleBeforeNext = std::make_shared<std::vector<std::string>>();
    WhenShown("Update error. Try again please.", [c, visibleBeforeNext] {
        const uint64_t shown = sim::NowMs();
        sim::At(shown + c.unplugAfterMs, [] { sim::UnplugDevices(); });
        sim::At(shown + c.nextAttemptAfterMs - 100, [visibleBeforeNext] { *visibleBeforeNext = PaneLines(); });
        sim::SetTimeLimit(shown + 20000);
    });
    uint32_t result = 99;

    EXPECT_FALSE(RunWorker(&result));  // it keeps going: no device comes back

    const uint64_t errorAt = ShownAt("Update error. Try again please.");
    ASSERT_NE(errorAt, UINT64_MAX);
    const auto lines = AppendedLines();
    const auto error = std::find(lines.begin(), lines.end(), "Update error. Try again please.");
    ASSERT_NE(error, lines.end());
    EXPECT_EQ(*(error - 1), "Device is up to date");
    // Nothing between the text and the next attempt's cleared pane.
    ASSERT_NE(error + 1, lines.end());
    EXPECT_EQ(*(error + 1), "<clear>");
    const uint64_t nextAt = ShownAt("<clear>", errorAt);
    EXPECT_GE(nextAt - errorAt, c.nextAttemptAfterMs);
    EXPECT_LE(nextAt - errorAt, c.nextAttemptAfterMs + 500);
    ASSERT_FALSE(visibleBeforeNext->empty());
    EXPECT_EQ(visibleBeforeNext->back(), "Update error. Try again please.");
    EXPECT_GE(sim::Calls().Close, 1u);
    EXPECT_TRUE(sim::Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Unplugs, AfterFailure,
                         ::testing::Values(FailureCase{"AtOnce", 0, 2000}, FailureCase{"SevenSecondsLater", 7000, 7000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerTest, NoDeviceRestartsSilentlyWithAClearedPaneAndAFreshOpen) {
    WhenShown("Device not detected.", [] { sim::PlugDevice(OutdatedDeviceForSlot(0)); });
    UnplugWhenAsked(500);
    uint32_t result = 99;

    ASSERT_TRUE(RunWorker(&result));

    const auto lines = AppendedLines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8),
              (std::vector<std::string>{"<clear>", "USB adapter o.k.", "Device searching...", "Device not detected.",
                                        "<clear>", "USB adapter o.k.", "Device searching...", "Device detected."}));
    EXPECT_EQ(Count(lines, "Update error. Try again please."), 0u);
    EXPECT_EQ(sim::Calls().OpenEx, 2u);
    EXPECT_EQ(sim::Device().Commits, 1u);
    EXPECT_EQ(result, 0u);
}

struct RoundCase {
    const char* name;
    int versionOffset;  // the device's version against the shipped image's
    int result;
    std::vector<std::string> outcome;  // the last lines
};

class OneReportedRound : public WorkerTest, public ::testing::WithParamInterface<RoundCase> {};

// What a front end that updates one device calls: the outcome texts, and the
// result, with the device still on the line and the adapter open.
TEST_P(OneReportedRound, ShowsTheOutcomeAndReturnsAtOnce) {
    const RoundCase& c = GetParam();
    const uint16_t shipped = ImageSoftwareVersion(ShippedCatalogue[0].Image);
    sim::PlugDevice(DeviceForSlot(0, uint16_t(shipped + c.versionOffset)));

    EXPECT_EQ(OutcomeCode(RunReportedAttempt()), c.result);

    const auto lines = AppendedLines();
    ASSERT_GE(lines.size(), c.outcome.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - long(c.outcome.size()), lines.end()), c.outcome);
    EXPECT_EQ(sim::NowMs(), TimedPaneLog().back().AtMs);  // no pause, no unplug wait
    EXPECT_NE(Link.AdapterHandle, nullptr);
    EXPECT_TRUE(sim::Device().Connected);
    EXPECT_TRUE(sim::Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, OneReportedRound,
    ::testing::Values(RoundCase{"Updated", -1, 0, {"", "Update done o.k.", "Disconnect device please."}},
                      RoundCase{"UpToDate", 0, 122, {"Device is up to date", "Update error. Try again please."}}),
    [](const auto& info) { return std::string(info.param.name); });

struct OutcomeCase {
    const char* name;
    std::function<void()> arrange;  // the device on the line
    const char* ownText;            // the failing step's text, or the success's last line
    bool failure;                   // the error text, 2 s, then the unplug wait
    bool unsupportedBox;
};

class WorkerOutcome : public WorkerTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Each result code as the worker handles it, the device pulled as soon as the
// outcome is shown: a failure keeps its text for 2 s and asks nothing; a
// success asks at once once the device is gone; 1 starts again at once.
TEST_P(WorkerOutcome, ShowsTheTextPausesOnlyAfterAFailureAndAsksOnlyAfterASuccess) {
    const OutcomeCase& c = GetParam();
    c.arrange();
    const char* shownLast = c.failure ? "Update error. Try again please." : c.ownText;
    WhenShown(shownLast, [] {
        sim::UnplugDevices();
        sim::SetTimeLimit(sim::NowMs() + 8000);
    });
    uint32_t result = 99;

    const bool returned = RunWorker(&result);

    const auto lines = AppendedLines();
    const auto own = c.failure ? std::find(lines.begin(), lines.end(), "Update error. Try again please.") - 1
                               : std::find(lines.begin(), lines.end(), c.ownText);
    ASSERT_TRUE(own >= lines.begin() && own < lines.end());
    EXPECT_EQ(*own, c.ownText);
    const uint64_t shownAt = ShownAt(shownLast);
    ASSERT_NE(shownAt, UINT64_MAX);
    std::vector<sim::BoxSeen> questions;
    for (const auto& b : sim::Boxes())
        if (b.Kind == sim::BoxSeen::Question) questions.push_back(b);
    const size_t errorBoxes = sim::Boxes().size() - questions.size();
    EXPECT_EQ(errorBoxes, c.unsupportedBox ? 1u : 0u);
    if (c.unsupportedBox) {
        EXPECT_EQ(sim::Boxes()[0].Caption, "Unsupported device");
    }
    if (c.failure) {
        EXPECT_FALSE(returned);
        ASSERT_NE(own + 1, lines.end());
        EXPECT_EQ(*(own + 1), "Update error. Try again please.");
        EXPECT_TRUE(questions.empty());
        const uint64_t nextAt = ShownAt("<clear>", shownAt);
        EXPECT_GE(nextAt - shownAt, 2000u);
        EXPECT_LE(nextAt - shownAt, 2000u + 500u);
        EXPECT_EQ(Count(lines, "Update done o.k."), 0u);
    } else if (std::string(c.ownText) == "Disconnect device please.") {
        EXPECT_TRUE(returned);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(Count(lines, "Update error. Try again please."), 0u);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_LE(questions[0].AtMs - shownAt, 500u);  // no pause, just the unplug wait
    } else {
        // 1: nothing shown, the next attempt at once.
        EXPECT_FALSE(returned);
        EXPECT_EQ(Count(lines, "Update error. Try again please."), 0u);
        ASSERT_NE(own + 1, lines.end());
        EXPECT_EQ(*(own + 1), "<clear>");
        EXPECT_LE(ShownAt("<clear>", shownAt) - shownAt, 100u);
        EXPECT_TRUE(questions.empty());
    }
}

sim::DeviceConfig ShippedDeviceWith(int versionOffset) {
    return DeviceForSlot(0, uint16_t(ImageSoftwareVersion(ShippedCatalogue[0].Image) + versionOffset));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WorkerOutcome,
    ::testing::Values(
        OutcomeCase{"Done0", [] { sim::PlugDevice(ShippedDeviceWith(-1)); }, "Disconnect device please.", false, false},
        OutcomeCase{"NoDevice1", [] {}, "Device not detected.", false, false},
        OutcomeCase{"FinalRecordRefused2",
                    [] {
                        sim::PlugDevice(ShippedDeviceWith(-1));
                        sim::SetReplyFaultHook([](const sim::RequestInfo& r) {
                            sim::ReplyFault f;
                            if (r.Command == devproto::CmdFinal) {
                                f.Kind = sim::ReplyFault::WrongCode;
                                f.Code = '7';
                            }
                            return f;
                        });
                    },
                    // The identity line shown before the final record.
                    "ID (00123:45678) H:1A01 B:0207 S:0212", true, false},
        OutcomeCase{"NoIdentity7",
                    [] {
                        sim::DeviceConfig d = ShippedDeviceWith(-1);
                        d.AnswersRequests = false;
                        sim::PlugDevice(d);
                    },
                    "Error_GetDeviceInfo !!!", true, false},
        OutcomeCase{"Unsupported121",
                    [] {
                        sim::DeviceConfig d = ShippedDeviceWith(-1);
                        d.HardwareId = 0x7777;
                        sim::PlugDevice(d);
                    },
                    "Error: No update data found", true, true},
        OutcomeCase{"UpToDate122", [] { sim::PlugDevice(ShippedDeviceWith(0)); }, "Device is up to date", true, false},
        OutcomeCase{"RecordRefused201",
                    [] {
                        sim::PlugDevice(ShippedDeviceWith(-1));
                        sim::SetReplyFaultHook([](const sim::RequestInfo& r) {
                            sim::ReplyFault f;
                            if (r.Command == devproto::CmdWrite) f.Kind = sim::ReplyFault::Drop;
                            return f;
                        });
                    },
                    "Error_flash_prog_1 !!!", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An image whose final record is empty can never be committed: the attempt
// ends as a record not accepted, never as an update done.
TEST_F(WorkerTest, EmptyFinalRecordIsAnErrorNeverAnUpdateDone) {
    const sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    TestImage image(device.HardwareId, device.BootloaderId, uint16_t(device.SoftwareVersion + 1));
    image.Frame().Frame();
    image.Header(FinalFrameRecord, 0);
    image.End();
    TestCatalogue catalogue;
    catalogue.Put(0, "Test", 1, 0, image);
    catalogue.Use();
    sim::PlugDevice(device);

    EXPECT_EQ(OutcomeCode(RunReportedAttempt()), 201);
    ResetCatalogue();

    const auto lines = AppendedLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"Error_flash_prog_1 !!!", "Update error. Try again please."}));
    EXPECT_EQ(Count(lines, "Update done o.k."), 0u);
    EXPECT_EQ(WriteTrace().find(char(devproto::CmdFinal)), std::string::npos);
    EXPECT_EQ(sim::Device().Commits, 0u);
}

// The device is pulled while its 21st record is on the way. Nothing of the
// half-sent image counts; back on the line, it is programmed from the first
// record and accepts the whole image.
TEST_F(WorkerTest, DevicePulledMidProgrammingIsProgrammedAfreshWhenBack) {
    const sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    sim::PlugDevice(device);
    auto pulled = std::make_shared<bool>(false);
    auto firstSequenceAfterReplug = std::make_shared<int>(-1);
    sim::SetRequestHook([pulled, firstSequenceAfterReplug](const sim::RequestInfo& r) {
        if (r.Command != devproto::CmdWrite) return;
        if (!*pulled && r.Sequence == 20) {
            *pulled = true;
            sim::UnplugDevices();
        } else if (*pulled && *firstSequenceAfterReplug < 0) {
            *firstSequenceAfterReplug = r.Sequence;
        }
    });
    struct AtReplug {
        uint32_t Commits;
        uint16_t Version;
    };
    auto atReplug = std::make_shared<AtReplug>(AtReplug{99, 0});
    WhenShown("Device searching...", [] {});
    WhenShown("Device searching...", [atReplug] {
        sim::At(sim::NowMs() + 3000, [atReplug] {
            *atReplug = {sim::Device().Commits, sim::Device().SoftwareVersion};
            sim::ReplugDevices();
        });
    });
    UnplugWhenAsked(500);
    uint32_t result = 99;

    ASSERT_TRUE(RunWorker(&result));

    EXPECT_EQ(result, 0u);
    EXPECT_EQ(atReplug->Commits, 0u);
    EXPECT_EQ(atReplug->Version, device.SoftwareVersion);
    EXPECT_EQ(*firstSequenceAfterReplug, 0);

    char id[64];
    std::snprintf(id, sizeof id, "ID (%05u:%05u) H:%04X B:%04X S:%04X", unsigned(device.Number1),
                  unsigned(device.Number2), unsigned(device.HardwareId), unsigned(device.BootloaderId),
                  unsigned(device.SoftwareVersion));
    const std::string selected = std::string(ShippedCatalogue[0].Name) + " ver. 02.13";
    EXPECT_EQ(AppendedLines(),
              (std::vector<std::string>{"<clear>", "USB adapter o.k.", "Device searching...", "Device detected.", id,
                                        selected, "", "Error_flash_prog_1 !!!", "Update error. Try again please.",
                                        "<clear>", "USB adapter o.k.", "Device searching...", "Device detected.", id,
                                        selected, "", id, "", "Update done o.k.", "Disconnect device please."}));

    const sim::DeviceState& state = sim::Device();
    EXPECT_EQ(state.Commits, 1u);
    EXPECT_EQ(state.SoftwareVersion, ImageSoftwareVersion(ShippedCatalogue[0].Image));
    const CatalogueSlot& slot = ShippedCatalogue[0];
    const uint8_t* p = slot.Image + ImageHeaderSize;
    size_t k = 0;
    for (; (p[0] & 0x0F) == FrameRecord || (p[0] & 0x0F) == SlowFrameRecord; ++k) {
        const uint32_t length = uint32_t(p[0] >> 4) << 8 | p[1];
        ASSERT_LT(k, state.Committed.size());
        // The device keeps each request's body, between its header and its CRC.
        EXPECT_EQ(state.Committed[k], std::vector<uint8_t>(p + 2 + devproto::OffBody, p + 2 + length - 2)) << k;
        p += 2 + length;
    }
    EXPECT_EQ(state.Committed.size(), k);
    EXPECT_EQ(k, 40u);
}

}  // namespace
