// Reading the device's identity with the echo / echo-less alternation, the
// "ID " line and its format, and the bridge request, on the simulated line.
#include <gtest/gtest.h>

#include "fixture.h"
#include "link/exchange.h"
#include "link_helpers.h"
#include "protocol/identity.h"
#include "update_helpers.h"
#include "link/link_state.h"
#include "protocol/protocol_state.h"
#include "catalogue/catalogue_state.h"

namespace {

struct IdentityTest : SimFixture {
    // The echo-less tries on an echoing line read the echo as reply bytes;
    // they can succeed only while the stored frame holds no start byte.
    static void AssertInfoFrameHasNoStartBytes() {
        for (uint32_t i = 1; i <= Catalogue.InfoRequestFrame[0]; ++i)
            ASSERT_TRUE(Catalogue.InfoRequestFrame[i] != 0xAC && Catalogue.InfoRequestFrame[i] != 0xAD) << i;
    }
    // A reply fault for the identity requests only, by their number (0 first).
    static void FaultIdentityRequests(std::function<sim::ReplyFault(int)> fault) {
        auto count = std::make_shared<int>(0);
        sim::SetReplyFaultHook([fault, count](const sim::RequestInfo& r) {
            if (r.Command != InfoCommand()) return sim::ReplyFault{};
            return fault((*count)++);
        });
    }
    static sim::ReplyFault Fault(FaultKind kind, uint8_t code = '0') {
        sim::ReplyFault f;
        f.Kind = kind;
        f.Code = code;
        return f;
    }
};

TEST_F(IdentityTest, EchoingLineGivesTheIdentityInOneExchange) {
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    const size_t from = sim::Writes().size();
    PaneLog().clear();

    EXPECT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
    EXPECT_EQ(WriteTrace(from), std::string(1, char(InfoCommand())));
    EXPECT_EQ(sim::Writes().back().Length, uint32_t(Catalogue.InfoRequestFrame[0]));
    EXPECT_EQ(Link.NoEchoMode, 0);
    EXPECT_EQ(Protocol.DeviceIdentity.HardwareId, 0x1A2B);
    EXPECT_EQ(Protocol.DeviceIdentity.BootloaderId, 0x0302);
    EXPECT_EQ(Protocol.DeviceIdentity.SoftwareVersion, 0x0105);
    EXPECT_EQ(Protocol.DeviceIdentity.Number1, 7);
    EXPECT_EQ(Protocol.DeviceIdentity.Number2, 1234);
    EXPECT_TRUE(PaneLog().empty());

    ShowDeviceId();
    EXPECT_EQ(PaneLog(), std::vector<std::string>{"ID (00007:01234) H:1A2B B:0302 S:0105"});
}

TEST_F(IdentityTest, EchoLessLineSucceedsAtTheSecondTryAndKeepsTheMode) {
    sim::Line().Echo = false;
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    const size_t from = sim::Writes().size();

    EXPECT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
    const std::string info(1, char(InfoCommand()));
    EXPECT_EQ(WriteTrace(from), info + "P" + info);
    EXPECT_EQ(Link.NoEchoMode, 1);
    EXPECT_EQ(Protocol.DeviceIdentity.HardwareId, 0x1A2B);
    EXPECT_EQ(Protocol.DeviceIdentity.Number2, 1234);

    // The bridge request that follows runs in the same mode, and leaves it.
    EXPECT_EQ(RequestBridge(), BridgeResult::BridgeNotTaken);
    EXPECT_EQ(Link.NoEchoMode, 1);
}

class IdentityAtTry : public IdentityTest, public ::testing::WithParamInterface<int> {};

// The mode stays as the reply came: 0 after tries 1, 3, 5; 1 after 2 and 4.
TEST_P(IdentityAtTry, LeavesTheModeOfTheSuccessfulTry) {
    AssertInfoFrameHasNoStartBytes();
    const int successfulTry = GetParam();
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    FaultIdentityRequests([successfulTry](int n) {
        return Fault(n + 1 < successfulTry ? sim::ReplyFault::Drop : sim::ReplyFault::None);
    });
    const size_t from = sim::Writes().size();

    EXPECT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
    EXPECT_EQ(Link.NoEchoMode, (successfulTry - 1) % 2);
    std::string expected;
    for (int t = 1; t <= successfulTry; ++t) expected += (t > 1 ? "P" : "") + std::string(1, char(InfoCommand()));
    EXPECT_EQ(WriteTrace(from), expected);
    EXPECT_EQ(Protocol.DeviceIdentity.SoftwareVersion, 0x0105);
}

INSTANTIATE_TEST_SUITE_P(Tries, IdentityAtTry, ::testing::Values(1, 2, 3, 4, 5));

struct GiveUpCase {
    const char* name;
    FaultKind kind;
};

class IdentityNeverComes : public IdentityTest, public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(IdentityNeverComes, GivesSevenZeroedWordsTheTextAndFiveProbes) {
    // A known identity first, so that the zeroing shows.
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    ASSERT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
    ASSERT_NE(Protocol.DeviceIdentity.HardwareId, 0);

    const FaultKind kind = GetParam().kind;
    FaultIdentityRequests([kind](int) { return Fault(kind, '5'); });
    const size_t from = sim::Writes().size();
    PaneLog().clear();

    EXPECT_EQ(GetDeviceInfo(), IdentityResult::IdentityNotRead);
    const std::string info(1, char(InfoCommand()));
    std::string expected;
    for (int t = 0; t < 5; ++t) expected += info + "P";
    EXPECT_EQ(WriteTrace(from), expected);
    EXPECT_EQ(Link.NoEchoMode, 1);
    EXPECT_EQ(Protocol.DeviceIdentity.HardwareId, 0);
    EXPECT_EQ(Protocol.DeviceIdentity.BootloaderId, 0);
    EXPECT_EQ(Protocol.DeviceIdentity.SoftwareVersion, 0);
    EXPECT_EQ(Protocol.DeviceIdentity.Number1, 0);
    EXPECT_EQ(Protocol.DeviceIdentity.Number2, 0);
    EXPECT_EQ(PaneLog(), std::vector<std::string>{"Error_GetDeviceInfo !!!"});

    ShowDeviceId();
    EXPECT_EQ(PaneLog(), std::vector<std::string>{"Error_GetDeviceInfo !!!"});
}

INSTANTIATE_TEST_SUITE_P(Faults, IdentityNeverComes,
                         ::testing::Values(GiveUpCase{"AnotherReplyCode", sim::ReplyFault::WrongCode},
                                           GiveUpCase{"NoReply", sim::ReplyFault::Drop}),
                         [](const auto& info) { return std::string(info.param.name); });

// The identity reply's payload: R1, then five words each behind a tag byte.
std::vector<uint8_t> IdentityPayload(uint16_t hw, uint16_t boot, uint16_t sw, uint16_t n1, uint16_t n2) {
    std::vector<uint8_t> p{'R', '1'};
    for (uint16_t w : {hw, boot, sw, n1, n2}) {
        p.push_back('w');
        p.push_back(uint8_t(w));
        p.push_back(uint8_t(w >> 8));
    }
    return p;
}

// Two identities, the words in DeviceIdentity order.
constexpr DeviceIdentityWords TheDevice = {0x1A2B, 0x0302, 0x0105, 7, 1234};  // SomeDevice()
constexpr DeviceIdentityWords Injected = {0x7777, 0x0302, 0x0999, 11, 22};

void ExpectWords(const DeviceIdentityWords& expected) {
    EXPECT_EQ(Protocol.DeviceIdentity.HardwareId, expected.HardwareId);
    EXPECT_EQ(Protocol.DeviceIdentity.BootloaderId, expected.BootloaderId);
    EXPECT_EQ(Protocol.DeviceIdentity.SoftwareVersion, expected.SoftwareVersion);
    EXPECT_EQ(Protocol.DeviceIdentity.Number1, expected.Number1);
    EXPECT_EQ(Protocol.DeviceIdentity.Number2, expected.Number2);
}

struct InjectedCase {
    const char* name;
    size_t payloadBytes;           // of the reply that arrives ahead of the device's own
    int tries;                     // identity requests sent
    DeviceIdentityWords expected;  // the injected reply's words it carries whole, else the device's
    uint8_t firstByte = 'R';       // of its payload: R1, or another code with a 1
};

class InjectedIdentityReply : public IdentityTest, public ::testing::WithParamInterface<InjectedCase> {};

// A well-formed reply arrives ahead of the device's own in the first try.
// Beginning with R1 it is taken, however short: a word it does not carry
// whole is 0, never the device's reply that follows it nor a byte left in
// the buffer. With another code the try fails and the device's reply in the
// next try is taken.
TEST_P(InjectedIdentityReply, IsTakenWhenItsPayloadBeginsWithR1) {
    AssertInfoFrameHasNoStartBytes();
    const InjectedCase& c = GetParam();
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    std::vector<uint8_t> payload = IdentityPayload(Injected.HardwareId, Injected.BootloaderId,
                                                   Injected.SoftwareVersion, Injected.Number1, Injected.Number2);
    payload.resize(c.payloadBytes);
    payload[0] = c.firstByte;
    const std::vector<uint8_t> reply = WireReply(InfoCommand(), payload);
    FaultIdentityRequests([reply](int n) {
        sim::ReplyFault f;
        if (n == 0) {
            f.Kind = sim::ReplyFault::NoiseBefore;
            f.Noise = reply;
        }
        return f;
    });
    const size_t from = sim::Writes().size();

    EXPECT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
    size_t identityWrites = 0;
    for (const auto& w : WritesFrom(from)) identityWrites += !w.Probe && w.Command == InfoCommand();
    EXPECT_EQ(identityWrites, size_t(c.tries));
    ExpectWords(c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, InjectedIdentityReply,
    ::testing::Values(InjectedCase{"Whole", 17, 1, Injected},
                      InjectedCase{"OneByteShort", 16, 1, {0x7777, 0x0302, 0x0999, 11, 0}},
                      InjectedCase{"CodeOnly", 2, 1, {0, 0, 0, 0, 0}},
                      InjectedCase{"WholeButS1", 17, 2, TheDevice, 'S'}),
    [](const auto& info) { return std::string(info.param.name); });

struct ShortReplyCase {
    const char* name;
    uint32_t payloadBytes;  // of the device's R1 reply
    DeviceIdentityWords expected;
    const char* line;  // the ID line; "" when none is shown
};

class ShortIdentityReply : public IdentityTest, public ::testing::WithParamInterface<ShortReplyCase> {};

// A device whose R1 reply stops short of the five words: the first try
// succeeds; the words the reply carries whole are taken, the others are 0
// (a word cut after its low byte too).
TEST_P(ShortIdentityReply, IsOneSuccessfulTryWithTheWordsItCarries) {
    const ShortReplyCase& c = GetParam();
    sim::DeviceConfig d = SomeDevice();
    d.IdentityPayloadBytes = c.payloadBytes;
    sim::PlugDevice(d);
    OpenSimAdapter();
    const size_t from = sim::Writes().size();
    PaneLog().clear();

    EXPECT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
    EXPECT_EQ(WriteTrace(from), std::string(1, char(InfoCommand()))) << "one exchange, no probe";
    EXPECT_EQ(Link.NoEchoMode, 0);
    ExpectWords(c.expected);
    EXPECT_TRUE(PaneLog().empty());

    ShowDeviceId();
    EXPECT_EQ(PaneLog(), *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    PayloadBytes, ShortIdentityReply,
    ::testing::Values(ShortReplyCase{"CodeOnly", 2, {0, 0, 0, 0, 0}, ""},
                      ShortReplyCase{"HardwareId", 5, {0x1A2B, 0, 0, 0, 0}, "ID (00000:00000) H:1A2B B:0000 S:0000"},
                      ShortReplyCase{"SoftwareVersionCut", 10, {0x1A2B, 0x0302, 0, 0, 0},
                                     "ID (00000:00000) H:1A2B B:0302 S:0000"},
                      ShortReplyCase{"Number2Cut", 16, {0x1A2B, 0x0302, 0x0105, 7, 0},
                                     "ID (00007:00000) H:1A2B B:0302 S:0105"},
                      ShortReplyCase{"Whole", 17, TheDevice, "ID (00007:01234) H:1A2B B:0302 S:0105"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FormatCase {
    const char* name;
    uint16_t hw, boot, sw, n1, n2;
    const char* line;  // "" when no line is shown
};

class IdentityLine : public IdentityTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(IdentityLine, ShowsTheWordsInTheirFixedFormat) {
    const FormatCase& c = GetParam();
    sim::DeviceConfig d;
    d.HardwareId = c.hw;
    d.BootloaderId = c.boot;
    d.SoftwareVersion = c.sw;
    d.Number1 = c.n1;
    d.Number2 = c.n2;
    sim::PlugDevice(d);
    OpenSimAdapter();
    ASSERT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
    EXPECT_EQ(Protocol.DeviceIdentity.HardwareId, c.hw);
    EXPECT_EQ(Protocol.DeviceIdentity.SoftwareVersion, c.sw);

    char text[64];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(FormatDeviceId(text), 34);
    EXPECT_EQ(text[34], '\0');
    EXPECT_EQ(text[35], '#');  // nothing written past the terminator
    PaneLog().clear();
    ShowDeviceId();
    if (*c.line) {
        EXPECT_EQ(PaneLog(), std::vector<std::string>{c.line});
        EXPECT_EQ(std::string("ID ") + text, c.line);
    } else {
        EXPECT_TRUE(PaneLog().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, IdentityLine,
    ::testing::Values(
        FormatCase{"LeadingZeros", 0x1A2B, 0x000B, 0x0102, 7, 1234, "ID (00007:01234) H:1A2B B:000B S:0102"},
        FormatCase{"SmallHardwareId", 0x000B, 0x1A2B, 0x000A, 0, 9, "ID (00000:00009) H:000B B:1A2B S:000A"},
        FormatCase{"Largest", 0xFFFF, 0xFFFF, 0xFEED, 65535, 65535, "ID (65535:65535) H:FFFF B:FFFF S:FEED"},
        FormatCase{"NoHardwareIdNoLine", 0x0000, 0x0207, 0x0213, 7, 1234, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ModeCase {
    const char* name;
    bool echo;        // the line echoes
    int leftBefore;   // NoEchoMode as the previous read left it
    std::string sent;  // I identity, P probe
    int after;
};

class IdentityModeAtStart : public IdentityTest, public ::testing::WithParamInterface<ModeCase> {};

// Every identity read starts with the echo awaited, whatever the last one
// left: on an echo-less line it needs its second try again.
TEST_P(IdentityModeAtStart, IsEchoWhateverTheLastReadLeft) {
    const ModeCase& c = GetParam();
    sim::Line().Echo = c.echo;
    sim::PlugDevice(SomeDevice());
    OpenSimAdapter();
    Link.NoEchoMode = c.leftBefore;
    const size_t from = sim::Writes().size();

    EXPECT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);

    std::string expected;
    for (char k : c.sent) expected += k == 'I' ? char(InfoCommand()) : k;
    EXPECT_EQ(WriteTrace(from), expected);
    EXPECT_EQ(Link.NoEchoMode, c.after);
}

INSTANTIATE_TEST_SUITE_P(Modes, IdentityModeAtStart,
                         ::testing::Values(ModeCase{"EchoLessLineAfterAnEchoLessRead", false, 1, "IPI", 1},
                                           ModeCase{"EchoingLineAfterAnEchoLessRead", true, 1, "I", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LateCase {
    const char* name;
    bool bridge;       // the bridge request, else the identity request
    uint32_t delayMs;  // how late its first reply comes
    std::string sent;  // I identity, B bridge, P probe
};

class LateRequestReply : public IdentityTest, public ::testing::WithParamInterface<LateCase> {};

// Both requests wait 1500 ms for their reply: a first reply a little inside
// is taken, one a little past is not and the request goes out again.
TEST_P(LateRequestReply, IsTakenWithinFifteenHundredMsOnly) {
    const LateCase& c = GetParam();
    sim::DeviceConfig d = SomeDevice();
    d.BridgeUnit = c.bridge;
    d.RequestUs = 0;  // a reply's time is its delay
    sim::PlugDevice(d);
    OpenSimAdapter();
    if (c.bridge) {
        ASSERT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
    }
    const uint8_t command = c.bridge ? BridgeCommand() : InfoCommand();
    auto count = std::make_shared<int>(0);
    sim::SetReplyFaultHook([command, count, c](const sim::RequestInfo& r) {
        sim::ReplyFault f;
        if (r.Command == command && (*count)++ == 0) {
            f.Kind = sim::ReplyFault::Late;
            f.DelayMs = c.delayMs;
        }
        return f;
    });
    const size_t from = sim::Writes().size();

    EXPECT_EQ(c.bridge ? int(RequestBridge()) : int(GetDeviceInfo()), 0);

    std::string expected;
    for (char k : c.sent) expected += k == 'I' ? char(InfoCommand()) : k == 'B' ? char(BridgeCommand()) : k;
    EXPECT_EQ(WriteTrace(from), expected);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, LateRequestReply,
                         ::testing::Values(LateCase{"IdentityJustInTime", false, 1450, "I"},
                                           // The late reply comes in while the probe and the
                                           // second try run and spoils that try.
                                           LateCase{"IdentityTooLate", false, 1550, "IPIPI"},
                                           LateCase{"BridgeJustInTime", true, 1450, "B"},
                                           LateCase{"BridgeTooLate", true, 1550, "BB"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BridgeCase {
    const char* name;
    bool bridgeUnit;  // takes the bridge request at the first exchange
    int injectedAt;   // an ordinary device; a valid reply with code R9 reaches
                      // the adapter in this exchange (0: none)
    int expected;
    int exchanges;
};

class BridgeRequest : public IdentityTest, public ::testing::WithParamInterface<BridgeCase> {};

TEST_P(BridgeRequest, CountsAnyAcceptedReplyInThreeExchanges) {
    const BridgeCase& c = GetParam();
    sim::DeviceConfig d = SomeDevice();
    d.BridgeUnit = c.bridgeUnit;
    sim::PlugDevice(d);
    OpenSimAdapter();
    ASSERT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
    auto count = std::make_shared<int>(0);
    const int injectedAt = c.injectedAt;
    sim::SetRequestHook([injectedAt, count](const sim::RequestInfo& r) {
        if (r.Command != BridgeCommand() || ++*count != injectedAt) return;
        const auto reply = WireReply(BridgeCommand(), {'R', '9'});
        sim::At(r.AtMs + 2, [reply] { sim::InjectNoise(reply); });
    });
    const size_t from = sim::Writes().size();
    PaneLog().clear();

    EXPECT_EQ(int(RequestBridge()), c.expected);
    EXPECT_EQ(WriteTrace(from), std::string(size_t(c.exchanges), char(BridgeCommand())));  // no probe between
    for (const auto& w : WritesFrom(from)) EXPECT_EQ(w.Length, uint32_t(Catalogue.BridgeRequestFrame[0]));
    EXPECT_EQ(Link.NoEchoMode, 0);
    EXPECT_TRUE(PaneLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, BridgeRequest,
                         ::testing::Values(BridgeCase{"AtTheFirstExchange", true, 0, 0, 1},
                                           BridgeCase{"AtTheThirdWithAnotherCode", false, 3, 0, 3},
                                           BridgeCase{"Never", false, 0, 13, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
