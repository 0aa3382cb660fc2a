// The frame exchange: CRC, reply check, echo window, reply capture,
// descrambling and the echo-less mode, on the simulated line.
#include <gtest/gtest.h>

#include "fixture.h"
#include "link_helpers.h"
#include "link/link_state.h"

namespace {

TEST(FrameCrc16, KnownValues) {
    // With no bytes the start value comes back unchanged, which also shows that there is no final
    // inversion.
    EXPECT_EQ(FrameCrc16(nullptr, 0), 0x7777);
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(FrameCrc16(digits, 9), 0x32D2);
    uint8_t withCrc[11];
    std::memcpy(withCrc, digits, 9);
    // The CRC goes on the wire low byte first. Only in that order does running the CRC over data
    // and CRC together cancel to zero.
    withCrc[9] = 0xD2;
    withCrc[10] = 0x32;
    EXPECT_EQ(FrameCrc16(withCrc, 11), 0);
}

TEST(FrameCrc16, EqualsTheBitwiseReflectedUpdate) {
    uint8_t bytes[64];
    // The factor is odd, so the 64 values are all different and spread over the byte range.
    for (int i = 0; i < 64; ++i) bytes[i] = uint8_t(i * 37 + 11);
    uint16_t crc = 0x7777;
    for (uint8_t b : bytes) {
        crc ^= b;
        // This is the slow form, one bit at a time from the lowest, with the reflected polynomial
        // 0x8408. It serves as an independent reference for FrameCrc16.
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
    }
    EXPECT_EQ(FrameCrc16(bytes, 64), crc);
}

// The name becomes part of the generated test's name, so it has to be unique and made of letters
// and digits only.
struct CheckCase {
    const char* name;
    std::vector<uint8_t> frame;
    int expected;
};

std::vector<uint8_t> Damaged(std::vector<uint8_t> f) {
    // Byte 3 is the first payload byte of a reply that has a payload. Flipping a bit there leaves
    // start, command and length intact, so only the CRC can fail.
    f[3] ^= 0x40;
    return f;
}
std::vector<uint8_t> LengthOff(std::vector<uint8_t> f) {
    // The extra byte makes the frame one longer than its length field says.
    f.push_back(0);
    return f;
}

class CheckReplyFrameCases : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckReplyFrameCases, GivesTheFirstFailingTest) {
    const auto& c = GetParam();
    EXPECT_EQ(int(CheckReplyFrame(c.frame.data(), uint32_t(c.frame.size()))), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Results, CheckReplyFrameCases,
    ::testing::Values(CheckCase{"Valid", WireReply(0x49, {'R', '1', 9}), 0},
                      CheckCase{"ValidEmptyPayload", WireReply(0x49, {}), 0},
                      CheckCase{"FourBytes", {0xAD, 0x49, 0x00, 0x12}, 1},
                      CheckCase{"ProbeStart", WireReply(0x49, {'R', '8'}, 0xAC), 2},
                      CheckCase{"LengthMismatch", LengthOff(WireReply(0x49, {'R', '8'})), 3},
                      CheckCase{"Damaged", Damaged(WireReply(0x49, {'R', '8', 1, 2})), 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct TransactTest : SimFixture {
    void SetUp() override {
        SimFixture::SetUp();
    }
    // Bytes reaching the adapter `delayMs` from now.
    static void ArriveIn(uint64_t delayMs, std::vector<uint8_t> bytes) {
        // The lambda keeps its own copy of the bytes, because it runs later in simulated time,
        // when the caller's vector may be gone.
        sim::At(sim::NowMs() + delayMs, [bytes] { sim::InjectNoise(bytes); });
    }
};

TEST_F(TransactTest, LongRecordIsEchoedWithinTheWindowAndItsReplyAccepted) {
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    LoadRequest(devproto::CmdWrite, 0, 2070);
    ASSERT_EQ(Link.TxLength, 2078u);
    const uint64_t start = sim::NowMs();
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::ReplyAccepted);
    EXPECT_EQ(Link.RxBuffer[3], 'R');
    EXPECT_EQ(Link.RxBuffer[4], '8');
    // 2078 bytes take about 541 ms on the wire; the write returned once all
    // but the last 128 had left, so the echo completed inside its window.
    EXPECT_GE(sim::NowMs() - start, 541u);
    EXPECT_LT(sim::NowMs() - start, 700u);
}

TEST_F(TransactTest, AcceptedReplyIsDescrambledFromOffsetThreeOnly) {
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    LoadRequest(devproto::CmdIdentity, 0, 32);
    ASSERT_EQ(Transact(ReplyTimeoutMs), TransactResult::ReplyAccepted);
    const std::vector<uint8_t> plain = {'R', '1', 'H', 0x2B, 0x1A, 'B', 0x02, 0x03, 'S', 0x05, 0x01,
                                        'N', 7,    0,    'M', 0xD2, 0x04};
    const auto wire = WireReply(devproto::CmdIdentity, plain);
    ASSERT_EQ(Link.RxCount, wire.size());
    EXPECT_EQ(Link.RxBuffer[0], 0xAD);
    EXPECT_EQ(Link.RxBuffer[1], devproto::CmdIdentity);
    EXPECT_EQ(Link.RxBuffer[2], plain.size());
    for (size_t k = 0; k < plain.size(); ++k) EXPECT_EQ(Link.RxBuffer[3 + k], plain[k]) << k;
    for (size_t k = plain.size() + 3; k < wire.size(); ++k)
        EXPECT_EQ(Link.RxBuffer[k], uint8_t(uint8_t(wire[k] + ReplyScrambleAddend) ^ wire[1])) << k;
}

TEST_F(TransactTest, ReplyWithEmptyPayloadIsAcceptedAtItsFifthByte) {
    sim::Line().Echo = false;
    OpenSimAdapter();
    Link.NoEchoMode = 1;
    LoadRequest(0x49, 0, 32);
    ArriveIn(5, WireReply(0x49, {}));
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::ReplyAccepted);
    EXPECT_EQ(Link.RxCount, 5u);
}

TEST_F(TransactTest, StrayBytesAheadOfTheEchoAreSkipped) {
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    LoadRequest(devproto::CmdIdentity, 0, 32);
    // In flight when the request goes out: two strangers, then a byte equal
    // to the request's first, directly ahead of the echo.
    sim::InjectNoise({0x11, 0x22, Link.TxFrame[0]});
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::ReplyAccepted);
    EXPECT_EQ(Link.RxBuffer[3], 'R');
    EXPECT_EQ(Link.RxBuffer[4], '1');
}

TEST_F(TransactTest, NoEchoGivesOneAfterWindowTimeoutAndRest) {
    sim::Line().Echo = false;
    sim::PlugDevice(SomeDevice());  // its reply comes, but cannot be taken
    OpenSimAdapter();
    LoadRequest(devproto::CmdIdentity, 0, 32);
    const uint64_t start = sim::NowMs();
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::NoEcho);
    const uint64_t took = sim::NowMs() - start;
    EXPECT_GE(took, 100u + 1500u + 20u);
    EXPECT_LE(took, 100u + 1500u + 20u + 15u);
    EXPECT_EQ(sim::Device().RequestsSeen, 1u);
}

TEST_F(TransactTest, EchoLessModeTakesTheReplyOnASilentLine) {
    sim::Line().Echo = false;
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    Link.NoEchoMode = 1;
    LoadRequest(devproto::CmdIdentity, 0, 32);
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::ReplyAccepted);
    EXPECT_EQ(Link.RxBuffer[4], '1');
}

// The echo-less mode on an echoing line: the echo is read as reply bytes.
TEST_F(TransactTest, EchoLessModeSkipsAnEchoWithoutStartBytes) {
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    Link.NoEchoMode = 1;
    LoadRequest(devproto::CmdIdentity, 0, 32);
    for (uint32_t i = 0; i < Link.TxLength; ++i)
        ASSERT_TRUE(Link.TxFrame[i] != 0xAC && Link.TxFrame[i] != 0xAD) << "pick another body";
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::ReplyAccepted);
}

TEST_F(TransactTest, EchoLessModeCaptureStartedByAnEchoByteNeverPasses) {
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    Link.NoEchoMode = 1;
    std::vector<uint8_t> body(32, 0x10);
    body[4] = 0xAD;  // the echo of this byte starts a capture
    Link.TxLength = devproto::BuildRequest(Link.TxFrame, devproto::CmdIdentity, 0, body.data(), 32);
    const uint64_t start = sim::NowMs();
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::NoValidReply);
    EXPECT_GE(sim::NowMs() - start, 1500u);
    EXPECT_EQ(sim::Device().RequestsSeen, 1u);
}

// The kind only selects which bad frame the test builds. The fault given to the simulated device
// is NoiseBefore in each case.
struct BadReplyCase {
    const char* name;
    sim::FaultKind kind;
};

class BadFirstReply : public TransactTest, public ::testing::WithParamInterface<BadReplyCase> {};

// A capture never starts over: once a bad frame has begun it, the good reply
// behind it in the same exchange cannot pass.
TEST_P(BadFirstReply, EndsWithTwoAtTheTimeoutEvenIfAGoodReplyFollows) {
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    LoadRequest(devproto::CmdIdentity, 0, 32);
    std::vector<uint8_t> bad;
    switch (GetParam().kind) {
        case sim::ReplyFault::OtherCommand: bad = WireReply('Q', {'R', '1'}); break;
        case sim::ReplyFault::BadCrc: bad = Damaged(WireReply(devproto::CmdIdentity, {'R', '1', 5})); break;
        default: bad = WireReply(devproto::CmdIdentity, {'R', '1'}, 0xAC); break;
    }
    sim::SetReplyFaultHook([bad](const sim::RequestInfo&) {
        sim::ReplyFault f;
        f.Kind = sim::ReplyFault::NoiseBefore;
        f.Noise = bad;
        return f;
    });
    const uint64_t start = sim::NowMs();
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::NoValidReply);
    EXPECT_GE(sim::NowMs() - start, 1500u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadFirstReply,
                         ::testing::Values(BadReplyCase{"OtherCommand", sim::ReplyFault::OtherCommand},
                                           BadReplyCase{"BadCrc", sim::ReplyFault::BadCrc},
                                           BadReplyCase{"ProbeStart", sim::ReplyFault::None}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransactTest, ReplyFaultsFromTheDeviceGiveTwo) {
    const sim::FaultKind kinds[] = {sim::ReplyFault::Drop, sim::ReplyFault::OtherCommand,
                                           sim::ReplyFault::BadCrc, sim::ReplyFault::WrongLength};
    for (auto kind : kinds) {
        StartSim();
        sim::PlugDevice(SomeDevice());
        OpenSimAdapter();
        sim::SetReplyFaultHook([kind](const sim::RequestInfo&) {
            sim::ReplyFault f;
            f.Kind = kind;
            return f;
        });
        LoadRequest(devproto::CmdIdentity, 0, 32);
        EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::NoValidReply) << kind;
    }
}

TEST_F(TransactTest, LineNoiseOnTheRequestSpoilsItsEchoAndTheDeviceIgnoresIt) {
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    LoadRequest(devproto::CmdIdentity, 0, 32);
    sim::Line().CorruptWrites = 1;
    sim::Line().CorruptAt = 17;
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::NoEcho);
    EXPECT_EQ(sim::Device().BadFrames, 1u);
    EXPECT_EQ(sim::Device().RequestsSeen, 0u);
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::ReplyAccepted);  // the noise has passed
}

TEST_F(TransactTest, ReplyMissingAByteIsNotAccepted) {
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    sim::SetReplyFaultHook([](const sim::RequestInfo&) {
        sim::ReplyFault f;
        f.Kind = sim::ReplyFault::LoseByte;
        f.Position = 6;
        return f;
    });
    LoadRequest(devproto::CmdIdentity, 0, 32);
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::NoValidReply);
}

TEST_F(TransactTest, FailedWritesRaiseLinkFaultOncePerExchange) {
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    ASSERT_EQ(Link.LinkFault, 0);
    sim::Adapter().WriteFailures = 2;
    LoadRequest(devproto::CmdIdentity, 0, 32);
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::NoEcho);
    EXPECT_EQ(Link.LinkFault, 1);
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::NoEcho);
    EXPECT_EQ(Link.LinkFault, 2);
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::ReplyAccepted);
    EXPECT_EQ(Link.LinkFault, 2);
}

TEST_F(TransactTest, WithoutAnAdapterNothingIsCalledAndTheResultIsNoEcho) {
    LoadRequest(devproto::CmdIdentity, 0, 32);
    const uint32_t calls = sim::Calls().Total();
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::NoEcho);
    DrainReceive();
    EXPECT_EQ(sim::Calls().Total(), calls);
}

TEST_F(TransactTest, FullBufferDropsFurtherBytesWithoutOverrun) {
    sim::Line().Echo = false;
    OpenSimAdapter();
    Link.NoEchoMode = 1;
    LoadRequest(0x49, 0, 32);
    std::vector<uint8_t> flood(5000, 0x00);
    flood[0] = 0xAD;
    ArriveIn(5, flood);
    EXPECT_EQ(Transact(300), TransactResult::NoValidReply);
    EXPECT_EQ(Link.RxCount, 4096u);
}

// The tick counter wraps after 2^32 ms; an exchange across the wrap behaves
// as any other.
TEST_F(TransactTest, ExchangeAcrossTheTickWrap) {
    StartSim(0xFFFFFFFFull - 300);
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    LoadRequest(devproto::CmdIdentity, 0, 32);
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::ReplyAccepted);

    sim::Line().Echo = false;
    const uint64_t start = sim::NowMs();
    EXPECT_EQ(Transact(ReplyTimeoutMs), TransactResult::NoEcho);
    EXPECT_GE(sim::NowMs() - start, 1620u);
    EXPECT_LE(sim::NowMs() - start, 1640u);
}

}  // namespace
