// The simulated device: its answers to the probe and the requests, the
// programming run and its commit rule, frames it refuses to answer, breaks,
// the bridge unit, and the faults a test can put on its replies.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "link/adapter.h"
#include "sim_helpers.h"
#include "link/link_state.h"

namespace {
using namespace simtest;

// Sends frames to the simulated device over the line and checks both the bytes that return and the
// state it keeps in sim::Device(). Most tests plug a configuration built here, open the adapter,
// send with Ask or CodeOf and compare the decoded reply. Programming runs go through two stores:
// accepted records are staged in sequence, and a final record that matches in count, digest and
// hardware ID moves them to the committed set. Breaks and unplugging clear the staged records.
// Later tests install hooks that spoil replies or watch requests, and the last ones feed the line
// directly without opening an adapter.
sim::DeviceConfig Unit(uint16_t hardwareId = 0x1A2B) {
    sim::DeviceConfig d;
    d.HardwareId = hardwareId;
    d.BootloaderId = 0x0302;
    d.SoftwareVersion = 0x0105;
    d.Number1 = 7;
    d.Number2 = 1234;
    return d;
}

// The device on a line without echo, so that what arrives is its own.
struct SimDeviceTest : SimLineTest {
    void SetUp() override {
        // The base set-up runs first so that it cannot undo the echo setting made after it.
        SimLineTest::SetUp();
        sim::Line().Echo = false;
    }
    void Start(const sim::DeviceConfig& d = Unit()) {
        sim::PlugDevice(d);
        Open();
    }
    // Sends one request and returns the replies that came within `ms`.
    std::vector<Reply> Ask(const Bytes& frame, uint64_t ms = 100) {
        EXPECT_EQ(Send(frame), DriverOk);
        return RepliesWithin(ms);
    }
    // The reply code of the one reply to `frame`, "" when none came.
    std::string CodeOf(const Bytes& frame, uint64_t ms = 2000) {
        const auto replies = Ask(frame, ms);
        if (replies.empty()) return "";
        EXPECT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].Check, 0);
        // A reply repeats the command byte of its request, which is byte 1 of the frame; `frame`
        // therefore needs at least two bytes.
        EXPECT_EQ(replies[0].Command, frame[1]);
        // Guards the two-byte copy below, and "?" matches none of the codes the tests expect.
        if (replies[0].Payload.size() < 2) return "?";
        return std::string(replies[0].Payload.begin(), replies[0].Payload.begin() + 2);
    }
};

// ---- Probe ------------------------------------------------------------------

TEST_F(SimDeviceTest, ProbeIsAnsweredWithinTheDetectionTurn) {
    Start();
    ASSERT_EQ(SendProbe(), DriverOk);
    // Five bytes out, a short pause, four bytes back; the carriage return at
    // its end hands it over at once.
    const uint64_t due = WireUs(5) + sim::DeviceConfig{}.ProbeReplyUs + WireUs(4);
    EXPECT_TRUE(TakeWithin(due / 1000 - 1).empty());
    // Both windows together make 6 ms from the probe: (due/1000 - 1) + (6 - due/1000 + 1). The
    // reply must be complete by then.
    const Bytes got = TakeWithin(6 - due / 1000 + 1);
    EXPECT_EQ(got, Bytes(std::begin(devproto::ProbeReply), std::end(devproto::ProbeReply)));
    EXPECT_EQ(got[0], 0xAC);
    EXPECT_EQ(got[1], 0x3A);
    EXPECT_EQ(sim::Device().ProbesSeen, 1u);
    EXPECT_EQ(sim::Device().ProbesAnswered, 1u);
}

struct EveryCase {
    // 1 answers all probes, N one in N, and 0 none.
    uint32_t every;
    uint32_t answered;  // of six probes
};
void PrintTo(const EveryCase& c, std::ostream* os) { *os << "one in " << c.every; }

class ProbeAnswerEvery : public SimDeviceTest, public ::testing::WithParamInterface<EveryCase> {};

// Six probes give 6, 3 and 2 answers for rates of 1, 2 and 3. The unanswered ones still count as
// seen, which separates a silent device from a probe that was lost on the line.
TEST_P(ProbeAnswerEvery, AnswersOneProbeInN) {
    sim::DeviceConfig d = Unit();
    d.ProbeAnswerEvery = GetParam().every;
    Start(d);
    uint32_t answered = 0;
    for (int i = 0; i < 6; ++i) {
        SendProbe();
        answered += uint32_t(RepliesWithin(20).size());
    }
    EXPECT_EQ(answered, GetParam().answered);
    EXPECT_EQ(sim::Device().ProbesAnswered, GetParam().answered);
    EXPECT_EQ(sim::Device().ProbesSeen, 6u);
}

INSTANTIATE_TEST_SUITE_P(Rates, ProbeAnswerEvery,
                         ::testing::Values(EveryCase{1, 6}, EveryCase{2, 3}, EveryCase{3, 2},
                                           EveryCase{0, 0}));

TEST_F(SimDeviceTest, DeviceThatAnswersOnlyProbesIgnoresRequests) {
    sim::DeviceConfig d = Unit();
    d.AnswersRequests = false;
    Start(d);
    EXPECT_EQ(CodeOf(Request(devproto::CmdIdentity, 0, Bytes(32, 0))), "");
    // The probe shows that the device is alive and merely ignores requests.
    SendProbe();
    EXPECT_EQ(RepliesWithin(20).size(), 1u);
}

// ---- Identity -----------------------------------------------------------------

TEST_F(SimDeviceTest, IdentityReplyDecodesWithTheProgramsExchange) {
    sim::Line().Echo = true;
    sim::PlugDevice(Unit(0xB00C));
    ASSERT_EQ(OpenAdapter(false), OpenAdapterResult::AdapterOpen);  // the program's own adapter handle
    const Bytes frame = Request(devproto::CmdIdentity, 0, Bytes(32, 0x33));
    std::memcpy(Link.TxFrame, frame.data(), frame.size());
    Link.TxLength = uint32_t(frame.size());
    ASSERT_EQ(Transact(ReplyTimeoutMs), TransactResult::ReplyAccepted);
    ASSERT_EQ(Link.RxCount, 5u + devproto::IdentityPayloadSize);
    const uint8_t* p = Link.RxBuffer + 3;
    EXPECT_EQ(p[0], 'R');
    EXPECT_EQ(p[1], '1');
    EXPECT_EQ(devproto::Le16(p + 3), 0xB00C);
    EXPECT_EQ(devproto::Le16(p + 6), 0x0302);
    EXPECT_EQ(devproto::Le16(p + 9), 0x0105);
    EXPECT_EQ(devproto::Le16(p + 12), 7);
    EXPECT_EQ(devproto::Le16(p + 15), 1234);
    EXPECT_EQ(sim::Device().RequestsSeen, 1u);
}

TEST_F(SimDeviceTest, RequestIsAnsweredAfterItsProcessingTime) {
    sim::DeviceConfig d = Unit();
    d.RequestUs = 30000;
    Start(d);
    const Bytes frame = Request(devproto::CmdIdentity, 0, Bytes(32, 0));
    ASSERT_EQ(Send(frame), DriverOk);
    // The first reply byte is in once the whole request is out, the 30 ms have passed and one more
    // byte has crossed the wire. The check below stops at least a millisecond short of that.
    const uint64_t firstByte = WireUs(frame.size()) + 30000 + WireUs(1);
    EXPECT_TRUE(TakeWithin(firstByte / 1000 - 1).empty());
    EXPECT_EQ(RepliesWithin(20).size(), 1u);
}

// ---- Records and the commit rule ------------------------------------------------

// One step of a programming run: a record (command, sequence, body variant).
struct Step {
    uint8_t command;
    uint16_t sequence;
    // Changes the bytes of the body, so that one sequence number can be sent with different
    // contents.
    uint8_t variant;
    const char* code;  // the reply code expected
};

struct RunCase {
    const char* name;
    std::vector<Step> steps;
    uint32_t staged;  // records staged at the end
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RecordSequence : public SimDeviceTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RecordSequence, StoresInOrderAndRefusesTheRest) {
    const RunCase& c = GetParam();
    Start();
    uint32_t refusals = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        const Bytes frame = Request(s.command, s.sequence, RecordBody(s.sequence, 24, s.variant));
        EXPECT_EQ(CodeOf(frame), s.code) << "step " << i;
        // The comparison adds 1 for each step expected to be refused, so the device's own counter
        // can be checked without a separate figure in the table.
        refusals += std::string(s.code) == "R9";
    }
    EXPECT_EQ(sim::Device().StagedRecords, c.staged);
    EXPECT_EQ(sim::Device().Refusals, refusals);
    // No final record is sent here, so staging alone must not commit anything.
    EXPECT_EQ(sim::Device().Commits, 0u);
}

constexpr uint8_t W = devproto::CmdWrite, E = devproto::CmdErase, V = devproto::CmdVerify;

// The device takes the next number, or the last one again if its bytes are the same. A repeat is
// acknowledged but not stored twice: 0, 1, 1 leaves two staged. In Gap, the refused 2 does not
// move the expected number, so 1 is accepted after it. A 0 with new bytes drops the earlier run:
// after 0, 1 and a different 0 one record is staged.
INSTANTIATE_TEST_SUITE_P(
    Runs, RecordSequence,
    ::testing::Values(
        RunCase{"InOrder", {{W, 0, 0, "R8"}, {E, 1, 0, "R8"}, {V, 2, 0, "R5"}, {W, 3, 0, "R8"}}, 4},
        RunCase{"LastOneAgainIsAcknowledgedOnce", {{W, 0, 0, "R8"}, {W, 1, 0, "R8"}, {W, 1, 0, "R8"}}, 2},
        RunCase{"FirstOneAgain", {{W, 0, 0, "R8"}, {W, 0, 0, "R8"}, {W, 1, 0, "R8"}}, 2},
        RunCase{"SameNumberOtherBytes", {{W, 0, 0, "R8"}, {W, 1, 0, "R8"}, {W, 1, 1, "R9"}}, 2},
        RunCase{"Gap", {{W, 0, 0, "R8"}, {W, 2, 0, "R9"}, {W, 1, 0, "R8"}}, 2},
        RunCase{"OlderRecordAgain", {{W, 0, 0, "R8"}, {W, 1, 0, "R8"}, {W, 2, 0, "R8"}, {W, 1, 0, "R9"}}, 3},
        RunCase{"NoStart", {{W, 1, 0, "R9"}, {W, 2, 0, "R9"}}, 0},
        RunCase{"ZeroStartsAfresh", {{W, 0, 0, "R8"}, {W, 1, 0, "R8"}, {W, 0, 1, "R8"}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDeviceTest, RefusalCarriesItsReason) {
    Start();
    // With no run begun, 5 is out of order; the reason follows the two code characters as a third
    // payload byte.
    const auto replies = Ask(Request(W, 5, RecordBody(5)));
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].Payload.size(), 3u);
    EXPECT_EQ(replies[0].Payload[0], 'R');
    EXPECT_EQ(replies[0].Payload[1], '9');
    EXPECT_EQ(replies[0].Payload[2], devproto::ReasonOutOfOrder);
}

TEST_F(SimDeviceTest, RecordItsFlashDoesNotTakeIsRefusedAtEveryTryAndNeverStaged) {
    sim::DeviceConfig d = Unit();
    d.RefusedRecord = 1;
    Start(d);
    EXPECT_EQ(CodeOf(Request(W, 0, RecordBody(0))), "R8");
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto replies = Ask(Request(W, 1, RecordBody(1)));
        ASSERT_EQ(replies.size(), 1u) << "try " << attempt;
        ASSERT_EQ(replies[0].Payload.size(), 3u);
        EXPECT_EQ(replies[0].Payload[1], '9');
        EXPECT_EQ(replies[0].Payload[2], devproto::ReasonFlash);
    }
    // The run stays at the record before it: what follows is out of order.
    EXPECT_EQ(sim::Device().StagedRecords, 1u);
    EXPECT_EQ(CodeOf(Request(W, 2, RecordBody(2))), "R9");
    EXPECT_EQ(sim::Device().Refusals, 4u);
    EXPECT_EQ(sim::Device().Commits, 0u);
}

// A run of records 0..count-1 (or the ones named), then the final record.
struct CommitCase {
    const char* name;
    std::vector<uint16_t> sent;  // the sequence numbers sent, in order
    // Goes into the final record as it stands, whatever was really sent.
    uint16_t countClaimed;
    bool digestOfAll;             // the final names the digest of all three records
    uint16_t hardwareId;
    uint8_t reason;               // 0: committed
};
void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

class CommitRule : public SimDeviceTest, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(CommitRule, CommitsOnlyACompleteRunForThisDevice) {
    const CommitCase& c = GetParam();
    Start();
    // The reply codes are ignored because some cases include a record that is refused; the final
    // record's reply is what counts.
    for (uint16_t seq : c.sent) CodeOf(Request(W, seq, RecordBody(seq, 40)));
    uint32_t digest = 0;
    for (uint16_t seq = 0; seq < 3; ++seq) {
        const Bytes body = RecordBody(seq, 40);
        // Each CRC takes the previous result as its seed, so the digest depends on the order of
        // the records. Leaving out record 1 gives a digest that cannot match the three staged
        // ones.
        if (c.digestOfAll || seq != 1) digest = devproto::Crc32(body.data(), uint32_t(body.size()), digest);
    }
    devproto::FinalBody final{c.countClaimed, digest, c.hardwareId, 0x0302, 0x0200};
    const auto replies = Ask(FinalRequest(final, 3), 200);
    ASSERT_EQ(replies.size(), 1u);
    const Bytes& p = replies[0].Payload;
    ASSERT_GE(p.size(), 3u);
    const sim::DeviceState& dev = sim::Device();
    if (c.reason == 0) {
        EXPECT_EQ(p[1], '6');
        EXPECT_EQ(dev.Commits, 1u);
        EXPECT_EQ(dev.SoftwareVersion, 0x0200);
        ASSERT_EQ(dev.Committed.size(), 3u);
        for (uint16_t seq = 0; seq < 3; ++seq) EXPECT_EQ(dev.Committed[seq], RecordBody(seq, 40));
        // A commit moves the records out of staging, so a further image has to begin again at 0.
        EXPECT_EQ(dev.StagedRecords, 0u);
    } else {
        EXPECT_EQ(p[1], '7');
        EXPECT_EQ(p[2], c.reason);
        // A refused final leaves the committed image and the version as they were.
        EXPECT_EQ(dev.Commits, 0u);
        EXPECT_EQ(dev.SoftwareVersion, 0x0105);
        EXPECT_TRUE(dev.Committed.empty());
    }
}

// In each refused case the expected reason shows which check stopped it. RecordMissing sends 0 and
// 2; the 2 is refused, so one record is staged against a claim of 3. The digest is wrong there as
// well, yet the count is reported, so the count is checked first. OtherDevice has the right count
// and digest and differs in the hardware ID alone, 0x1A2C against 0x1A2B.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommitRule,
    ::testing::Values(
        CommitCase{"Complete", {0, 1, 2}, 3, true, 0x1A2B, 0},
        CommitCase{"RetriedRecordCountsOnce", {0, 1, 1, 2}, 3, true, 0x1A2B, 0},
        CommitCase{"RecordMissing", {0, 2}, 3, true, 0x1A2B, devproto::ReasonCount},
        CommitCase{"LastRecordMissing", {0, 1}, 3, true, 0x1A2B, devproto::ReasonCount},
        CommitCase{"CountClaimsFewer", {0, 1, 2}, 2, true, 0x1A2B, devproto::ReasonCount},
        CommitCase{"DigestDiffers", {0, 1, 2}, 3, false, 0x1A2B, devproto::ReasonDigest},
        CommitCase{"OtherDevice", {0, 1, 2}, 3, true, 0x1A2C, devproto::ReasonWrongDevice}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDeviceTest, DamagedRecordBodyIsNeverCommitted) {
    Start();
    for (uint16_t seq = 0; seq < 3; ++seq) {
        Bytes body = RecordBody(seq, 40);
        // Damaged before Request builds the frame, so the frame's own CRC fits and the record is
        // accepted. The digest in the final record is what exposes it.
        if (seq == 1) body[7] ^= 0x10;  // arrives whole, but not what the image holds
        CodeOf(Request(W, seq, body));
    }
    uint32_t digest = 0;
    for (uint16_t seq = 0; seq < 3; ++seq) {
        const Bytes body = RecordBody(seq, 40);
        digest = devproto::Crc32(body.data(), uint32_t(body.size()), digest);
    }
    EXPECT_EQ(CodeOf(FinalRequest({3, digest, 0x1A2B, 0x0302, 0x0200}, 3)), "R7");
    EXPECT_EQ(sim::Device().Commits, 0u);
}

TEST_F(SimDeviceTest, FinalRecordAgainAfterALostReplyIsAcknowledgedWithoutASecondCommit) {
    Start();
    uint32_t digest = 0;
    for (uint16_t seq = 0; seq < 2; ++seq) {
        const Bytes body = RecordBody(seq);
        digest = devproto::Crc32(body.data(), uint32_t(body.size()), digest);
        CodeOf(Request(W, seq, body));
    }
    const Bytes final = FinalRequest({2, digest, 0x1A2B, 0x0302, 0x0300}, 2);
    EXPECT_EQ(CodeOf(final), "R6");
    // Nothing is staged any more, so the device must recognise the repeated final instead of
    // counting records again. Otherwise a host that lost the first reply would take a finished
    // update for a failure.
    EXPECT_EQ(CodeOf(final), "R6");
    EXPECT_EQ(sim::Device().Commits, 1u);
    EXPECT_EQ(sim::Device().Committed.size(), 2u);
    // A new identity reports the committed version.
    const auto replies = Ask(Request(devproto::CmdIdentity, 0, Bytes(32, 0)));
    ASSERT_EQ(replies.size(), 1u);
    // The version sits at payload offset 9 of the identity reply.
    EXPECT_EQ(devproto::Le16(&replies[0].Payload[9]), 0x0300);
}

TEST_F(SimDeviceTest, SlowRecordTakesItsEraseTime) {
    Start();
    const Bytes frame = Request(E, 0, RecordBody(0, 162));
    const uint64_t start = sim::NowUs();
    ASSERT_EQ(Send(frame), DriverOk);  // returns once all but 128 bytes are out
    // Counted from before the send, because Send itself lets time pass: the frame is 170 bytes, so
    // 42 have to go out before it returns.
    const uint64_t due = start + WireUs(frame.size()) + 1800000;
    // Stops 1 ms before the erase ends, less the time that Send already used.
    sim::AdvanceUs(due - 1000 - sim::NowUs());
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(RepliesWithin(10).size(), 1u);
    EXPECT_EQ(sim::DeviceBusyUs(), 1800000u);
}

TEST_F(SimDeviceTest, RecordWriteTimeGrowsWithItsLength) {
    Start();
    const Bytes frame = Request(W, 0, RecordBody(0, 2070));
    ASSERT_EQ(Send(frame), DriverOk);
    TakeWithin(700);
    // The busy time is 2000 us plus 10 us for each byte of the whole frame: 2070 of body and 8 of
    // framing make 22780 us.
    EXPECT_EQ(sim::DeviceBusyUs(), 2000u + 10u * 2078u);
}

// The probe arrives 100 ms into an erase of 1.8 s. It is held rather than lost, so the record's
// reply (0xAD) comes first and the probe's (0xAC) after it.
TEST_F(SimDeviceTest, ProbeDuringASlowRecordIsAnsweredAfterIt) {
    Start();
    ASSERT_EQ(Send(Request(E, 0, RecordBody(0, 162))), DriverOk);
    sim::AdvanceMs(100);
    SendProbe();
    const Bytes got = TakeWithin(2000);
    const auto frames = SplitFrames(got);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][0], 0xAD);
    EXPECT_EQ(frames[1][0], 0xAC);
}

// ---- Frames that are not answered ----------------------------------------------

struct BadFrameCase {
    const char* name;
    Bytes bytes;
    uint64_t waitMs;  // before the good request
};
void PrintTo(const BadFrameCase& c, std::ostream* os) { *os << c.name; }

Bytes WithCrcBroken() {
    Bytes f = Request(devproto::CmdIdentity, 0, Bytes(32, 0));
    // Flipped after the frame was built, so its CRC no longer fits.
    f[10] ^= 0x01;
    return f;
}
Bytes WithLength(uint16_t length) {
    Bytes f = Request(devproto::CmdIdentity, 0, Bytes(32, 0));
    // Overwrites the little-endian length and leaves the CRC alone. The true length is 40, so 39
    // is one short.
    f[2] = uint8_t(length);
    f[3] = uint8_t(length >> 8);
    return f;
}
Bytes Truncated() {
    Bytes f = Request(devproto::CmdIdentity, 0, Bytes(32, 0));
    // Half of a 40-byte frame; the rest does not follow.
    f.resize(20);
    return f;
}

class BadFrames : public SimDeviceTest, public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(BadFrames, AreNotAnsweredAndTheNextGoodOneIs) {
    const BadFrameCase& c = GetParam();
    Start();
    EXPECT_TRUE(Ask(c.bytes, c.waitMs).empty());
    EXPECT_EQ(sim::Device().RequestsSeen, 0u);
    EXPECT_EQ(CodeOf(Request(devproto::CmdIdentity, 0, Bytes(32, 0))), "R1");
    // A run of bad bytes counts as one bad frame, however many bytes it has: the three stray bytes
    // of UnknownStart add 1, not 3.
    EXPECT_EQ(sim::Device().BadFrames, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BadFrames,
    ::testing::Values(BadFrameCase{"BadCrc", WithCrcBroken(), 100},
                      BadFrameCase{"LengthShorterThanHeader", WithLength(7), 100},
                      BadFrameCase{"LengthBeyondMaximum", WithLength(4096), 100},
                      BadFrameCase{"LengthFieldWrong", WithLength(39), 100},
                      BadFrameCase{"UnknownStart", {0x11, 0x22, 0x33}, 100},
                      BadFrameCase{"PartialFrameGivenUpAfterAPause", Truncated(), 100},
                      BadFrameCase{"ProbeGoneWrong", {0x35, 0x3A, 0xF0, 0x02}, 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDeviceTest, PartialFrameIsKeptAcrossShortPauses) {
    Start();
    const Bytes frame = Request(devproto::CmdIdentity, 0, Bytes(32, 0));
    ASSERT_EQ(Send(Bytes(frame.begin(), frame.begin() + 20)), DriverOk);
    // 40 ms is short enough for the first 20 bytes to be kept, whereas the truncated case above is
    // given up within 100 ms.
    sim::AdvanceMs(40);
    const auto replies = Ask(Bytes(frame.begin() + 20, frame.end()));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Payload[1], '1');
}

// ---- Breaks and the bridge -------------------------------------------------------

TEST_F(SimDeviceTest, BreakDiscardsTheRunButKeepsTheFlash) {
    Start();
    CodeOf(Request(W, 0, RecordBody(0)));
    CodeOf(Request(W, 1, RecordBody(1)));
    ASSERT_EQ(sim::Device().StagedRecords, 2u);
    DrvSetBreakOn(h);
    sim::AdvanceMs(20);
    DrvSetBreakOff(h);
    EXPECT_EQ(sim::Device().BreaksSeen, 1u);
    EXPECT_EQ(sim::Device().StagedRecords, 0u);
    // Record 2 would have been next, but after the break a run has to start at 0 again.
    EXPECT_EQ(CodeOf(Request(W, 2, RecordBody(2))), "R9");
}

TEST_F(SimDeviceTest, BreakRestartsFrameAssembly) {
    Start();
    const Bytes frame = Request(devproto::CmdIdentity, 0, Bytes(32, 0));
    ASSERT_EQ(Send(Bytes(frame.begin(), frame.begin() + 20)), DriverOk);
    // A pause of 10 ms alone would not clear the partial frame. Only the break can have done so,
    // or the new frame would be joined to the old 20 bytes.
    sim::AdvanceMs(10);
    DrvSetBreakOn(h);
    DrvSetBreakOff(h);
    EXPECT_EQ(CodeOf(frame), "R1");
}

TEST_F(SimDeviceTest, OrdinaryDeviceKeepsQuietOnTheBridgeRequest) {
    Start();
    EXPECT_EQ(CodeOf(Request(devproto::CmdBridge, 0, Bytes(32, 0)), 1600), "");
    // The request counts as seen though it gets no reply, so this silence differs from that on a
    // bad frame.
    EXPECT_EQ(sim::Device().RequestsSeen, 1u);
}

TEST_F(SimDeviceTest, BridgeUnitForwardsToTheDownstreamDeviceUntilTheNextBreak) {
    sim::DeviceConfig unit = Unit(0x1111);
    unit.BridgeUnit = true;
    sim::PlugBridgedDevices(unit, Unit(0x2222));
    Open();
    const Bytes identity = Request(devproto::CmdIdentity, 0, Bytes(32, 0));
    auto hardwareOf = [&] {
        const auto replies = Ask(identity);
        // Gives 0 unless exactly one reply came, which matches neither hardware ID.
        return replies.size() == 1 ? devproto::Le16(&replies[0].Payload[3]) : 0;
    };
    EXPECT_EQ(hardwareOf(), 0x1111);
    // From this acknowledgement on, requests and probes reach Device(1) instead of Device(0).
    EXPECT_EQ(CodeOf(Request(devproto::CmdBridge, 0, Bytes(32, 0))), "R3");
    EXPECT_EQ(hardwareOf(), 0x2222);
    SendProbe();
    EXPECT_EQ(RepliesWithin(20).size(), 1u);
    EXPECT_EQ(sim::Device(1).ProbesSeen, 1u);
    EXPECT_EQ(sim::Device(0).ProbesSeen, 0u);
    // The downstream device is no bridge: its own answer to the bridge request is silence.
    EXPECT_EQ(CodeOf(Request(devproto::CmdBridge, 0, Bytes(32, 0))), "");
    DrvSetBreakOn(h);
    DrvSetBreakOff(h);
    // The break passes through to the downstream device before the bridge ends, so that device
    // sees it too.
    EXPECT_EQ(sim::Device(1).BreaksSeen, 1u);
    EXPECT_EQ(hardwareOf(), 0x1111);
}

TEST_F(SimDeviceTest, UnpluggedDevicesGoSilentAndComeBackWithTheirFlash) {
    Start();
    uint32_t digest = 0;
    const Bytes body = RecordBody(0);
    digest = devproto::Crc32(body.data(), uint32_t(body.size()), digest);
    CodeOf(Request(W, 0, body));
    EXPECT_EQ(CodeOf(FinalRequest({1, digest, 0x1A2B, 0x0302, 0x0400}, 1)), "R6");
    CodeOf(Request(W, 0, body));  // a new run begins
    sim::UnplugDevices();
    SendProbe();
    EXPECT_TRUE(RepliesWithin(20).empty());
    sim::ReplugDevices();
    // The run begun after the commit is lost with the power, but the committed record and its
    // version stay.
    EXPECT_EQ(sim::Device().StagedRecords, 0u);
    EXPECT_EQ(sim::Device().SoftwareVersion, 0x0400);
    EXPECT_EQ(sim::Device().Committed.size(), 1u);
    SendProbe();
    EXPECT_EQ(RepliesWithin(20).size(), 1u);
}

TEST_F(SimDeviceTest, UnplugCutsOffAReplyAlreadyOnItsWay) {
    Start();
    ASSERT_EQ(Send(Request(devproto::CmdIdentity, 0, Bytes(32, 0))), DriverOk);
    // 40 bytes of request, 1000 us of processing and five reply bytes, with 100 us to spare. The
    // five bytes still arrive; the rest of the reply is cut off.
    sim::AdvanceUs(WireUs(40) + 1000 + WireUs(5) + 100);  // five reply bytes are out
    sim::UnplugDevices();
    EXPECT_EQ(TakeWithin(50).size(), 5u);
}

// ---- Faults ------------------------------------------------------------------------

struct FaultCase {
    const char* name;
    sim::FaultKind kind;
    size_t frames;      // frames on the line
    // 0 is a sound reply; the table expects 3 for a wrong length and 4 for a bad CRC.
    int check;          // the program's check of the (last) frame
    uint8_t command;    // its command byte
    uint8_t codeDigit;  // payload byte 1
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ReplyFaults : public SimDeviceTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ReplyFaults, ShapeTheReplyOnTheWire) {
    const FaultCase& c = GetParam();
    Start();
    // The fault is filled in completely for all kinds, and the ones that do not use Code or Noise
    // ignore them: the code stays '1' except under WrongCode.
    sim::SetReplyFaultHook([&c](const sim::RequestInfo&) {
        sim::ReplyFault f;
        f.Kind = c.kind;
        f.Code = '4';
        f.Noise = {0x01, 0x02, 0x03};
        return f;
    });
    ASSERT_EQ(Send(Request(devproto::CmdIdentity, 0, Bytes(32, 0))), DriverOk);
    const std::vector<Bytes> frames = SplitFrames(TakeWithin(100));
    if (c.kind == sim::ReplyFault::NoiseBefore) {
        // SplitFrames returns each stray byte as a frame of its own, so three of them and the
        // reply make four.
        ASSERT_EQ(frames.size(), 4u);  // three stray bytes, then the reply
        EXPECT_EQ(frames[0], Bytes{0x01});
    } else {
        ASSERT_EQ(frames.size(), c.frames);
    }
    // A dropped reply leaves nothing to decode, and back() on an empty vector is undefined.
    if (frames.empty()) return;
    const Reply r = Decode(frames.back());
    if (c.kind == sim::ReplyFault::WrongLength) {
        // One byte short of what its length says: the program never sees it complete.
        EXPECT_EQ(frames.back()[2], devproto::IdentityPayloadSize + 1);
        EXPECT_EQ(frames.back().size(), devproto::IdentityPayloadSize + 5);
    }
    EXPECT_EQ(r.Check, c.check);
    EXPECT_EQ(r.Command, c.command);
    EXPECT_EQ(r.Payload[1], c.codeDigit);
    if (c.kind == sim::ReplyFault::Duplicate) {
        EXPECT_EQ(frames[0], frames[1]);
    }
}

constexpr uint8_t I = devproto::CmdIdentity;

// OtherCommand and WrongCode both pass the check with 0, so a receiver has to compare the command
// and the code itself to reject them.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ReplyFaults,
    ::testing::Values(FaultCase{"None", sim::ReplyFault::None, 1, 0, I, '1'},
                      FaultCase{"Drop", sim::ReplyFault::Drop, 0, 0, 0, 0},
                      FaultCase{"OtherCommand", sim::ReplyFault::OtherCommand, 1, 0, I + 1, '1'},
                      FaultCase{"BadCrc", sim::ReplyFault::BadCrc, 1, 4, I, '1'},
                      FaultCase{"WrongLength", sim::ReplyFault::WrongLength, 1, 3, I, '1'},
                      FaultCase{"WrongCode", sim::ReplyFault::WrongCode, 1, 0, I, '4'},
                      FaultCase{"Duplicate", sim::ReplyFault::Duplicate, 2, 0, I, '1'},
                      FaultCase{"NoiseBefore", sim::ReplyFault::NoiseBefore, 4, 0, I, '1'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDeviceTest, LateReplyComesItsDelayLater) {
    Start();
    sim::SetReplyFaultHook([](const sim::RequestInfo&) {
        sim::ReplyFault f;
        f.Kind = sim::ReplyFault::Late;
        f.DelayMs = 1600;
        return f;
    });
    ASSERT_EQ(Send(Request(devproto::CmdIdentity, 0, Bytes(32, 0))), DriverOk);
    // The delay is added to the usual transfer and processing time, so even the full 1600 ms pass
    // without a byte.
    EXPECT_TRUE(TakeWithin(1600).empty());
    const auto replies = RepliesWithin(30);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Check, 0);
}

TEST_F(SimDeviceTest, ProbeRepliesGoThroughTheFaultHookToo) {
    Start();
    // Shared with the hook by value, so the list stays alive as long as the hook does.
    auto seen = std::make_shared<std::vector<uint8_t>>();
    sim::SetReplyFaultHook([seen](const sim::RequestInfo& r) {
        seen->push_back(r.Command);
        sim::ReplyFault f;
        if (r.Command == 0x3A) f.Kind = sim::ReplyFault::Drop;
        return f;
    });
    SendProbe();
    EXPECT_TRUE(RepliesWithin(20).empty());
    // A dropped reply does not count as an answered probe.
    EXPECT_EQ(sim::Device().ProbesAnswered, 0u);
    EXPECT_EQ(CodeOf(Request(devproto::CmdIdentity, 0, Bytes(32, 0))), "R1");
    EXPECT_EQ(*seen, (std::vector<uint8_t>{0x3A, devproto::CmdIdentity}));
}

// Repeat is 0 for a new request and grows while the same one follows. Probes in between do not
// break the row and report 0 themselves, but a different request does: the identity counts 0, 1, 2
// and is back at 0 after the write.
TEST_F(SimDeviceTest, RepeatCountsIdenticalRequestsInARowWithProbesBetween) {
    Start();
    auto repeats = std::make_shared<std::vector<std::pair<uint8_t, uint32_t>>>();
    sim::SetRequestHook([repeats](const sim::RequestInfo& r) { repeats->emplace_back(r.Command, r.Repeat); });
    const Bytes identity = Request(I, 0, Bytes(32, 0));
    for (int i = 0; i < 3; ++i) {
        Ask(identity);
        Ask(Bytes(ProbeRequest, ProbeRequest + 5), 20);
    }
    Ask(Request(W, 0, RecordBody(0)));
    Ask(identity);
    const std::vector<std::pair<uint8_t, uint32_t>> expected = {
        {I, 0}, {0x3A, 0}, {I, 1}, {0x3A, 0}, {I, 2}, {0x3A, 0}, {W, 0}, {I, 0}};
    EXPECT_EQ(*repeats, expected);
}

TEST_F(SimDeviceTest, DevicePulledFromTheRequestHookDoesNotAnswer) {
    Start();
    // The hook runs before the reply goes out, so unplugging here leaves record 1 unanswered.
    sim::SetRequestHook([](const sim::RequestInfo& r) {
        if (r.Command == W && r.Sequence == 1) sim::UnplugDevices();
    });
    EXPECT_EQ(CodeOf(Request(W, 0, RecordBody(0))), "R8");
    EXPECT_EQ(CodeOf(Request(W, 1, RecordBody(1))), "");
    EXPECT_FALSE(sim::Device().Connected);
}

// ---- The device alone on a line of its own (the pseudo-terminal front end) ------

struct SimDeviceAlone : SimFixture {};

TEST_F(SimDeviceAlone, LineReceiveAnswersThroughLineTransmit) {
    sim::PlugDevice(Unit());
    sim::LineReceive(ProbeRequest, 5);
    uint8_t out[64];
    // The echo is due at once, the device's reply after its processing time.
    EXPECT_EQ(sim::LineTransmit(out, sizeof out), 5u);
    EXPECT_EQ(Bytes(out, out + 5), Bytes(ProbeRequest, ProbeRequest + 5));
    const uint64_t next = sim::NextTransmitUs();
    // LineReceive delivers bytes that have already crossed the line, so no wire time is added for
    // the probe, only the processing time and the first reply byte.
    EXPECT_EQ(next, sim::NowUs() + sim::DeviceConfig{}.ProbeReplyUs + WireUs(1));
    sim::AdvanceUs(next - sim::NowUs());
    EXPECT_EQ(sim::LineTransmit(out, sizeof out), 1u);
    sim::AdvanceMs(5);
    // The remaining three of the four reply bytes; the first was taken above.
    EXPECT_EQ(sim::LineTransmit(out, sizeof out), 3u);
    // The largest value means that nothing is waiting to be sent.
    EXPECT_EQ(sim::NextTransmitUs(), UINT64_MAX);
}

TEST_F(SimDeviceAlone, LineBreakDiscardsTheRun) {
    sim::Line().Echo = false;
    sim::PlugDevice(Unit());
    const Bytes record = Request(W, 0, RecordBody(0));
    sim::LineReceive(record.data(), uint32_t(record.size()));
    // The record is staged as soon as its last byte is received, without the clock moving.
    EXPECT_EQ(sim::Device().StagedRecords, 1u);
    sim::LineBreak();
    EXPECT_EQ(sim::Device().StagedRecords, 0u);
    sim::AdvanceMs(50);
    uint8_t out[64];
    // Unlike unplugging, a break does not cancel a reply already under way.
    EXPECT_EQ(sim::LineTransmit(out, sizeof out), 9u);  // the record's R8 still went out
}

}  // namespace
