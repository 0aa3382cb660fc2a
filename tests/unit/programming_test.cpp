// Programming an image record by record on the simulated device: what goes
// on the line, timeouts, retries and pauses, the progress line, the kept
// final record and its sending, and the device's flash afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "fixture.h"
#include "link/exchange.h"
#include "link_helpers.h"
#include "protocol/identity.h"
#include "protocol/programming.h"
#include "update_helpers.h"
#include "protocol/protocol_state.h"
#include "catalogue/catalogue_state.h"

namespace {

struct ProgrammingTest : SimFixture {
    void TearDown() override {
        ResetCatalogue();
        SimFixture::TearDown();
    }
    // The device on the line, the adapter open and the device identified, as
    // an attempt leaves them before programming.
    static void Prepare(const sim::DeviceConfig& device) {
        sim::PlugDevice(device);
        OpenSimAdapter();
        ASSERT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
        Protocol.FinalRecord.Count = 0;
        PaneLog().clear();
    }
    // The sleeps of 20 ms and more, in order, from now on.
    static std::shared_ptr<std::vector<uint32_t>> RecordLongSleeps() {
        auto sleeps = std::make_shared<std::vector<uint32_t>>();
        sim::SetSleepHook([sleeps](uint32_t ms) {
            if (ms >= 20) sleeps->push_back(ms);
        });
        return sleeps;
    }
    static std::vector<std::string> ReplacedLines() {
        std::vector<std::string> out;
        for (const auto& s : PaneLog())
            if (!s.empty() && s[0] == '~') out.push_back(s.substr(1));
        return out;
    }
    // A reply fault for the requests carrying `command`, by their number (0 first).
    static void FaultCommand(uint8_t command, std::function<sim::ReplyFault(int)> fault) {
        auto count = std::make_shared<int>(0);
        sim::SetReplyFaultHook([command, fault, count](const sim::RequestInfo& r) {
            if (r.Command != command) return sim::ReplyFault{};
            return fault((*count)++);
        });
    }
};

// The shipped image's records as the test reads them: type, payload.
struct ImageRecord {
    uint8_t Type;
    std::vector<uint8_t> Payload;
};
std::vector<ImageRecord> RecordsOf(const CatalogueSlot& slot) {
    std::vector<ImageRecord> out;
    const uint8_t* p = slot.Image + ImageHeaderSize;
    while ((p[0] & 0x0F) != EndRecord) {
        const uint32_t length = uint32_t(p[0] >> 4) << 8 | p[1];
        out.push_back({uint8_t(p[0] & 0x0F), std::vector<uint8_t>(p + 2, p + 2 + length)});
        p += 2 + length;
    }
    return out;
}

// The body of a request frame: between its header and its CRC.
std::vector<uint8_t> BodyOf(const std::vector<uint8_t>& frame) {
    return std::vector<uint8_t>(frame.begin() + devproto::OffBody, frame.end() - 2);
}

// The progress shown while record i of a shipped image (41 records) goes
// out: what the line shows after the record before it.
const std::vector<int> ShippedProgressAtRecord = {
    0,  2,  4,  7,  9,  12, 14, 17, 19, 21, 24, 26, 29, 31, 34, 36, 39, 41, 43, 46,
    48, 51, 53, 56, 58, 60, 63, 65, 68, 70, 73, 75, 78, 80, 82, 85, 87, 90, 92, 95};

class ShippedImage : public ProgrammingTest, public ::testing::WithParamInterface<int> {};

TEST_P(ShippedImage, SendsEveryRecordOnceKeepsTheFinalOneAndCountsUp) {
    const int slot = GetParam();
    Prepare(OutdatedDeviceForSlot(slot));
    auto shown = std::make_shared<std::vector<std::string>>();
    sim::SetRequestHook([shown](const sim::RequestInfo&) { shown->push_back(CurrentLine()); });
    const size_t from = sim::Writes().size();

    EXPECT_EQ(ProgramFirmware(), ProgrammingResult::ProgrammingDone);

    const std::vector<ImageRecord> records = RecordsOf(ShippedCatalogue[slot]);
    ASSERT_EQ(records.size(), 41u);
    const auto writes = WritesFrom(from);
    ASSERT_EQ(writes.size(), 40u);  // no probe, no retry, not the final record
    int frames = 0, slow = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_FALSE(writes[i].Probe);
        EXPECT_EQ(writes[i].Length, records[i].Payload.size()) << i;
        EXPECT_EQ(writes[i].Command, records[i].Payload[1]) << i;
        frames += records[i].Type == FrameRecord;
        slow += records[i].Type == SlowFrameRecord;
    }
    EXPECT_EQ(frames, 39);
    EXPECT_EQ(slow, 1);

    ASSERT_EQ(records[40].Type, FinalFrameRecord);
    ASSERT_EQ(Protocol.FinalRecord.Count, 170u);
    EXPECT_EQ(std::vector<uint8_t>(Protocol.FinalRecord.Bytes, Protocol.FinalRecord.Bytes + 170), records[40].Payload);

    const char* const selected[] = {
        "ZX-100 English ver. 02.13", "ZX-100 Deutsch ver. 02.13", "ZX-100 Francais ver. 02.13",
        "ZX-250 English ver. 02.13", "ZX-250 Deutsch ver. 02.13", "ZX-250 Francais ver. 02.13",
    };
    EXPECT_EQ(AppendedLines(), (std::vector<std::string>{selected[slot], ""}));
    std::vector<std::string> expected;
    for (int p : ShippedProgressAtRecord) expected.push_back(ProgressLine(p));
    EXPECT_EQ(*shown, expected);
    const auto replaced = ReplacedLines();
    ASSERT_GE(replaced.size(), 3u);
    EXPECT_EQ(replaced.front(), ProgressLine(0));
    EXPECT_EQ(replaced[replaced.size() - 2], ProgressLine(99));  // after the final record
    EXPECT_EQ(replaced.back(), ProgressLine(100));
    EXPECT_EQ(CurrentLine(), ProgressLine(100));
    for (const auto& line : replaced) EXPECT_EQ(line.rfind("Programming, please wait (", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(Slots, ShippedImage, ::testing::Values(0, 1, 2, 3, 4, 5));

TEST_F(ProgrammingTest, FullRunAndFinalRecordLeaveTheImageInTheDevicesFlash) {
    const int slot = 3;
    Prepare(OutdatedDeviceForSlot(slot));
    ASSERT_EQ(ProgramFirmware(), ProgrammingResult::ProgrammingDone);
    ASSERT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
    const size_t from = sim::Writes().size();
    EXPECT_EQ(SendFinalRecord(), TransactResult::ReplyAccepted);
    EXPECT_EQ(WriteTrace(from), "F");

    const std::vector<ImageRecord> records = RecordsOf(ShippedCatalogue[slot]);
    const sim::DeviceState& device = sim::Device();
    EXPECT_EQ(device.Commits, 1u);
    ASSERT_EQ(device.Committed.size(), 40u);
    for (size_t i = 0; i < 40; ++i) EXPECT_EQ(device.Committed[i], BodyOf(records[i].Payload)) << i;

    ASSERT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
    EXPECT_EQ(Protocol.DeviceIdentity.SoftwareVersion, ImageSoftwareVersion(ShippedCatalogue[slot].Image));
    PaneLog().clear();
    EXPECT_EQ(ProgramFirmware(), ProgrammingResult::AlreadyUpToDate);
    EXPECT_EQ(PaneLog().back(), "Device is up to date");
}

struct TimeoutCase {
    const char* name;
    uint8_t command;   // of the record whose first reply comes late
    uint32_t delayMs;  // how late
    size_t writes;     // of the whole run: 40, or 41 with the record sent again
    bool r5Image = false;  // a small image with an R5 record (3 records sent) in
                           // place of the shipped one
};

class LateReply : public ProgrammingTest, public ::testing::WithParamInterface<TimeoutCase> {};

// A device that answers at once, so that a reply's time is its delay.
TEST_P(LateReply, IsTakenWithinTheRecordTypesTimeoutOnly) {
    const TimeoutCase& c = GetParam();
    sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    device.RecordWriteUs = 0;
    device.SlowRecordMs = 0;
    TestImage image(device.HardwareId, device.BootloaderId, uint16_t(device.SoftwareVersion + 1));
    image.Frame().R5().Frame().Final().End();
    TestCatalogue catalogue;
    catalogue.Put(0, "Test", 1, 0, image);
    if (c.r5Image) catalogue.Use();
    Prepare(device);
    FaultCommand(c.command, [c](int n) {
        sim::ReplyFault f;
        if (n == 0) {
            f.Kind = sim::ReplyFault::Late;
            f.DelayMs = c.delayMs;
        }
        return f;
    });
    const size_t from = sim::Writes().size();
    EXPECT_EQ(ProgramFirmware(), ProgrammingResult::ProgrammingDone);
    EXPECT_EQ(WritesFrom(from).size(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Timeouts, LateReply,
    ::testing::Values(TimeoutCase{"FrameRecordJustInTime", devproto::CmdWrite, 1450, 40},
                      TimeoutCase{"FrameRecordTooLate", devproto::CmdWrite, 1550, 41},
                      TimeoutCase{"SlowRecordPastTheFrameTimeout", devproto::CmdErase, 1600, 40},
                      TimeoutCase{"SlowRecordJustInTime", devproto::CmdErase, 3950, 40},
                      TimeoutCase{"SlowRecordTooLate", devproto::CmdErase, 4050, 41},
                      TimeoutCase{"R5RecordJustInTime", devproto::CmdVerify, 1450, 3, true},
                      TimeoutCase{"R5RecordTooLate", devproto::CmdVerify, 1550, 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct RetryCase {
    const char* name;
    int unanswered;  // tries of the fourth record that get no reply
    int result;
};

class UnansweredRecord : public ProgrammingTest, public ::testing::WithParamInterface<RetryCase> {};

// Each failed try is followed by the exchange's rest and a 200 ms pause;
// after the fifth the run ends at once.
TEST_P(UnansweredRecord, IsTriedFiveTimesWithPausesThenFails) {
    const RetryCase& c = GetParam();
    Prepare(OutdatedDeviceForSlot(0));
    auto writeCount = std::make_shared<int>(0);
    sim::SetReplyFaultHook([c](const sim::RequestInfo& r) {
        sim::ReplyFault f;
        if (r.Sequence == 3 && r.Command == devproto::CmdWrite && int(r.Repeat) < c.unanswered)
            f.Kind = sim::ReplyFault::Drop;
        return f;
    });
    const size_t from = sim::Writes().size();
    std::shared_ptr<std::vector<uint32_t>> sleeps;
    sim::SetRequestHook([&sleeps](const sim::RequestInfo& r) {
        if (r.Sequence == 3 && r.Repeat == 0) sleeps = RecordLongSleeps();
    });

    EXPECT_EQ(int(ProgramFirmware()), c.result);

    const int tries = std::min(c.unanswered + 1, 5);
    const auto writes = WritesFrom(from);
    const size_t expectedWrites = c.result == 0 ? 40 + size_t(tries - 1) : 3 + size_t(tries);
    ASSERT_EQ(writes.size(), expectedWrites);
    for (int t = 0; t < tries; ++t) EXPECT_EQ(writes[3 + size_t(t)].Length, writes[3].Length);
    for (int t = 1; t < tries; ++t)  // reply timeout, rest and pause between two tries
        EXPECT_GE(writes[3 + size_t(t)].AtMs - writes[2 + size_t(t)].AtMs, 1500u + 20u + 200u);

    ASSERT_TRUE(sleeps);
    std::vector<uint32_t> expectedSleeps;
    for (int t = 0; t < std::min(c.unanswered, 5); ++t) expectedSleeps.insert(expectedSleeps.end(), {20, 200});
    if (c.result == 0) {
        expectedSleeps.push_back(20);  // the accepted try
        EXPECT_EQ(std::vector<uint32_t>(sleeps->begin(), sleeps->begin() + long(expectedSleeps.size())),
                  expectedSleeps);
        EXPECT_EQ(CurrentLine(), ProgressLine(100));
    } else {
        EXPECT_EQ(*sleeps, expectedSleeps);  // nothing after the last pause
        EXPECT_EQ(AppendedLines().back(), "Error_flash_prog_1 !!!");
        EXPECT_EQ(Protocol.FinalRecord.Count, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Tries, UnansweredRecord,
                         ::testing::Values(RetryCase{"OnceThenAccepted", 1, 0},
                                           RetryCase{"FourTimesThenAccepted", 4, 0},
                                           RetryCase{"Never", 5, 201}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WrongCodeCase {
    const char* name;
    bool r5Record;    // the record under test is an R5FrameRecord
    uint8_t answer;   // the digit its first reply carries
    size_t writes;    // of the run
};

class WrongReplyCode : public ProgrammingTest, public ::testing::WithParamInterface<WrongCodeCase> {};

TEST_P(WrongReplyCode, IsNotAcceptedAndTheRecordIsSentAgain) {
    const WrongCodeCase& c = GetParam();
    sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    TestImage image(device.HardwareId, device.BootloaderId, uint16_t(device.SoftwareVersion + 1));
    image.Frame();
    if (c.r5Record) image.R5();
    else image.Frame();
    image.Frame().Final().End();
    TestCatalogue catalogue;
    catalogue.Put(0, "Test", 1, 0, image);
    catalogue.Use();
    Prepare(device);
    const uint8_t command = c.r5Record ? devproto::CmdVerify : devproto::CmdWrite;
    sim::SetReplyFaultHook([c, command](const sim::RequestInfo& r) {
        sim::ReplyFault f;
        if (r.Sequence == 1 && r.Command == command && r.Repeat == 0) {
            f.Kind = sim::ReplyFault::WrongCode;
            f.Code = c.answer;
        }
        return f;
    });
    const size_t from = sim::Writes().size();
    EXPECT_EQ(ProgramFirmware(), ProgrammingResult::ProgrammingDone);
    EXPECT_EQ(WritesFrom(from).size(), c.writes);
    EXPECT_EQ(sim::Device().Refusals, 0u);
}

INSTANTIATE_TEST_SUITE_P(Codes, WrongReplyCode,
                         ::testing::Values(WrongCodeCase{"FrameRecordAnsweredR5", false, '5', 4},
                                           WrongCodeCase{"R5RecordAnsweredR8", true, '8', 4},
                                           WrongCodeCase{"R5RecordAnsweredR5", true, '5', 3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WalkCase {
    const char* name;
    std::function<void(TestImage&)> build;
    std::string sent;          // commands of the writes
    int lastProgress;          // what the line shows at the end
    std::vector<int> shown;    // the line as each record goes out
    uint32_t finalLength;      // kept in FinalRecord (0: none)
};

class RecordWalk : public ProgrammingTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(RecordWalk, HandlesEachRecordTypeInItsPlace) {
    const WalkCase& c = GetParam();
    sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    auto image = std::make_unique<TestImage>(device.HardwareId, device.BootloaderId,
                                             uint16_t(device.SoftwareVersion + 1));
    c.build(*image);
    TestCatalogue catalogue;
    catalogue.Put(0, "Test", 1, 0, *image);
    catalogue.Use();
    Prepare(device);
    auto shown = std::make_shared<std::vector<std::string>>();
    sim::SetRequestHook([shown](const sim::RequestInfo&) { shown->push_back(CurrentLine()); });
    const size_t from = sim::Writes().size();

    EXPECT_EQ(ProgramFirmware(), ProgrammingResult::ProgrammingDone);
    EXPECT_EQ(WriteTrace(from), c.sent);
    EXPECT_EQ(CurrentLine(), ProgressLine(c.lastProgress));
    std::vector<std::string> expectedShown;
    for (int p : c.shown) expectedShown.push_back(ProgressLine(p));
    EXPECT_EQ(*shown, expectedShown);
    EXPECT_EQ(Protocol.FinalRecord.Count, c.finalLength);
    if (c.lastProgress != 100) {
        for (const auto& line : ReplacedLines()) EXPECT_NE(line, ProgressLine(100));
    }

    // What the run kept is what the final record sends, or nothing at all.
    const size_t before = sim::Writes().size();
    SendFinalRecord();
    EXPECT_EQ(WriteTrace(before), c.finalLength ? "F" : "");
    if (c.finalLength) {
        EXPECT_EQ(sim::Writes().back().Length, c.finalLength);
    }
}

// Final bodies are 12 bytes; a final record with no padding is 20 bytes long.
INSTANTIATE_TEST_SUITE_P(
    Images, RecordWalk,
    ::testing::Values(
        WalkCase{"StopRecordEndsTheRunWithSuccess",
                 [](TestImage& i) { i.Frame().Final().Stop().Frame().End(); }, "W", 49, {0}, 20},
        WalkCase{"StopRecordBeforeAnyFinalRecord",
                 [](TestImage& i) { i.Frame().Stop().Final().End(); }, "W", 33, {0}, 0},
        WalkCase{"EndRecordFirst", [](TestImage& i) { i.End(); }, "", 100, {}, 0},
        // Five records in all: unassigned ones count but do not move the line
        // (the second frame would otherwise go out at 39).
        WalkCase{"UnassignedTypesTakeTwoBytesEach",
                 [](TestImage& i) { i.Frame().Unassigned(6, 0xFF).Frame().Unassigned(15, 0x30).Final().End(); },
                 "WW", 100, {0, 19}, 20},
        WalkCase{"SlowAndR5Records", [](TestImage& i) { i.Slow().R5().Frame().Final().End(); }, "EVW", 100,
                 {0, 24, 49}, 20},
        WalkCase{"OnlyTheFirst4100RecordsAreHandled",
                 [](TestImage& i) {
                     for (int k = 0; k < 4099; ++k) i.Unassigned(6, 0);
                     i.Frame().Frame().Final().End();
                 },
                 "W", 100, {0}, 0},
        // Never sent, so its payload may be empty.
        WalkCase{"EmptyStopRecordEndsTheRunWithSuccess", [](TestImage& i) { i.Frame().Stop(0).Frame().End(); },
                 "W", 33, {0}, 0},
        WalkCase{"TheLaterOfTwoFinalRecordsIsKept",
                 [](TestImage& i) { i.Frame().Final().Frame().Final(30).End(); }, "WW", 100, {0, 49}, 50}),
    [](const auto& info) { return std::string(info.param.name); });

// More than 4100 records: the counting pass stops at 4100 too, so the
// last handled record shows 99 (with every record counted it would show 97).
TEST_F(ProgrammingTest, CountingPassStopsAtTheSameLimit) {
    sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    auto image = std::make_unique<TestImage>(device.HardwareId, device.BootloaderId,
                                             uint16_t(device.SoftwareVersion + 1));
    // Final records move the line and send nothing.
    for (int k = 0; k < 4200; ++k) image->Final();
    image->End();
    TestCatalogue catalogue;
    catalogue.Put(0, "Test", 1, 0, *image);
    catalogue.Use();
    Prepare(device);
    const size_t from = sim::Writes().size();

    EXPECT_EQ(ProgramFirmware(), ProgrammingResult::ProgrammingDone);

    EXPECT_EQ(WriteTrace(from), "");
    const auto replaced = ReplacedLines();
    ASSERT_GE(replaced.size(), 2u);
    EXPECT_EQ(replaced[replaced.size() - 2], ProgressLine(99));
    EXPECT_EQ(replaced.back(), ProgressLine(100));
}

struct BrokenImageCase {
    const char* name;
    std::function<void(TestImage&)> build;
    std::string sent;  // commands of the writes before the run gives up
};

class BrokenImage : public ProgrammingTest, public ::testing::WithParamInterface<BrokenImageCase> {};

// A record the walk cannot take (an empty one of a sent type, or one that
// runs past the image) ends the run as a record the device did not accept:
// nothing after it is sent and the device commits nothing.
TEST_P(BrokenImage, EndsAsARecordTheDeviceDidNotAccept) {
    const BrokenImageCase& c = GetParam();
    sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    auto image = std::make_unique<TestImage>(device.HardwareId, device.BootloaderId,
                                             uint16_t(device.SoftwareVersion + 1));
    c.build(*image);
    TestCatalogue catalogue;
    catalogue.Put(0, "Test", 1, 0, *image);
    catalogue.Use();
    Prepare(device);
    const size_t from = sim::Writes().size();

    EXPECT_EQ(ProgramFirmware(), ProgrammingResult::RecordNotAccepted);

    EXPECT_EQ(WriteTrace(from), c.sent);
    EXPECT_EQ(AppendedLines().back(), "Error_flash_prog_1 !!!");
    for (const auto& line : ReplacedLines()) EXPECT_NE(line, ProgressLine(100));
    EXPECT_EQ(sim::Device().Commits, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Images, BrokenImage,
    ::testing::Values(
        BrokenImageCase{"EmptyFrameRecordFirst", [](TestImage& i) { i.Header(FrameRecord, 0); i.Frame().Final().End(); },
                        ""},
        BrokenImageCase{"EmptySlowFrameRecord", [](TestImage& i) { i.Frame(); i.Header(SlowFrameRecord, 0); i.Final().End(); },
                        "W"},
        BrokenImageCase{"EmptyR5FrameRecord", [](TestImage& i) { i.Frame(); i.Header(R5FrameRecord, 0); i.Final().End(); },
                        "W"},
        BrokenImageCase{"EmptyFinalFrameRecord", [](TestImage& i) { i.Frame().Frame(); i.Header(FinalFrameRecord, 0); i.End(); },
                        "WW"},
        BrokenImageCase{"RecordRunningPastTheImage", [](TestImage& i) { i.Frame(); i.Header(FrameRecord, 100); },
                        "W"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FinalCase {
    const char* name;
    std::function<void()> arrange;  // the line or the device as the final record goes out
    int result;
    size_t tries;
};

class FinalRecordSending : public ProgrammingTest, public ::testing::WithParamInterface<FinalCase> {};

TEST_P(FinalRecordSending, GivesZeroOnlyForAnAcceptedRecord) {
    const FinalCase& c = GetParam();
    sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    TestImage image(device.HardwareId, device.BootloaderId, uint16_t(device.SoftwareVersion + 1));
    image.Frame().Frame().Final().End();
    TestCatalogue catalogue;
    catalogue.Put(0, "Test", 1, 0, image);
    catalogue.Use();
    Prepare(device);
    ASSERT_EQ(ProgramFirmware(), ProgrammingResult::ProgrammingDone);
    ASSERT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
    const KeptFinalRecord kept = Protocol.FinalRecord;
    c.arrange();
    auto sleeps = RecordLongSleeps();
    const size_t from = sim::Writes().size();
    PaneLog().clear();

    EXPECT_EQ(int(SendFinalRecord()), c.result);
    EXPECT_EQ(WriteTrace(from), std::string(c.tries, 'F'));
    std::vector<uint32_t> expectedSleeps;
    for (size_t t = 0; t < c.tries; ++t) expectedSleeps.insert(expectedSleeps.end(), {20, 200});
    if (c.result == 0) expectedSleeps.pop_back();
    EXPECT_EQ(*sleeps, expectedSleeps);
    EXPECT_TRUE(PaneLog().empty());
    EXPECT_EQ(Protocol.FinalRecord.Count, kept.Count);  // left as it was
    if (c.result == 0) {
        EXPECT_EQ(sim::Device().Commits, 1u);
    }
}

sim::ReplyFault FinalFault(FaultKind kind, uint8_t code = '0') {
    sim::ReplyFault f;
    f.Kind = kind;
    f.Code = code;
    return f;
}

// The first final record's reply comes `delayMs` after the record, the
// device's own time taken out.
void LateFinalReply(uint32_t delayMs) {
    sim::Device().Config.FinalRecordMs = 0;
    ProgrammingTest::FaultCommand(devproto::CmdFinal, [delayMs](int n) {
        sim::ReplyFault f;
        if (n == 0) {
            f.Kind = sim::ReplyFault::Late;
            f.DelayMs = delayMs;
        }
        return f;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FinalRecordSending,
    ::testing::Values(
        FinalCase{"Accepted", [] {}, 0, 1},
        FinalCase{"AcceptedAtTheThirdTry",
                  [] {
                      ProgrammingTest::FaultCommand(devproto::CmdFinal, [](int n) {
                          return FinalFault(n < 2 ? sim::ReplyFault::Drop : sim::ReplyFault::None);
                      });
                  },
                  0, 3},
        // The final record waits 1500 ms for its reply, as the identity does.
        FinalCase{"LateJustInTime", [] { LateFinalReply(1450); }, 0, 1},
        FinalCase{"TooLate", [] { LateFinalReply(1550); }, 0, 2},
        FinalCase{"NoEchoOnTheLine", [] { sim::Line().Echo = false; }, 1, 5},
        FinalCase{"NoReply",
                  [] {
                      ProgrammingTest::FaultCommand(devproto::CmdFinal,
                                                    [](int) { return FinalFault(sim::ReplyFault::Drop); });
                  },
                  2, 5},
        // A valid reply that refuses the record is no finished update.
        FinalCase{"AnotherReplyCodeEveryTime",
                  [] {
                      ProgrammingTest::FaultCommand(devproto::CmdFinal, [](int) {
                          return FinalFault(sim::ReplyFault::WrongCode, '7');
                      });
                  },
                  2, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgrammingTest, EmptyFinalRecordSendsNothing) {
    Prepare(OutdatedDeviceForSlot(0));
    const size_t from = sim::Writes().size();
    EXPECT_EQ(SendFinalRecord(), TransactResult::ReplyAccepted);
    EXPECT_EQ(WriteTrace(from), "");
}

struct SelectionOutcomeCase {
    const char* name;
    int versionOffset;  // the device's version against the image's
    int result;
    const char* text;
};

class NothingToProgram : public ProgrammingTest, public ::testing::WithParamInterface<SelectionOutcomeCase> {};

TEST_P(NothingToProgram, ReportsWhyAndSendsNothing) {
    const SelectionOutcomeCase& c = GetParam();
    const uint16_t shipped = ImageSoftwareVersion(ShippedCatalogue[0].Image);
    Prepare(DeviceForSlot(0, uint16_t(shipped + c.versionOffset)));
    const size_t from = sim::Writes().size();
    EXPECT_EQ(int(ProgramFirmware()), c.result);
    EXPECT_EQ(WriteTrace(from), "");
    EXPECT_EQ(AppendedLines().back(), c.text);
    for (const auto& line : PaneLog()) EXPECT_NE(line.rfind("~Programming", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(Cases, NothingToProgram,
                         ::testing::Values(SelectionOutcomeCase{"UpToDate", 0, 122, "Device is up to date"},
                                           SelectionOutcomeCase{"NewerThanEveryImage", 1, 121,
                                                                "Error: No update data found"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
