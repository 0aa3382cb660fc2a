// What every drain, pause, wait, timeout, count and size of the link does to
// what the user or the device sees: stale bytes ahead of a request, a probe
// or a window; the echo window, the reply timeout and the rest after an
// exchange; the probe's read delay; the pace, prompts and reply count of a
// detection window; the unplug wait; the sizes of reads and requests.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"
#include "link/probe.h"
#include "link_helpers.h"
#include "link/link_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes reaching the adapter at a moment given in ms.
void ArriveAt(uint64_t atMs, Bytes bytes) {
    sim::At(atMs, [bytes] { sim::InjectNoise(bytes); });
}

uint32_t BytesWaiting() {
    uint32_t rx = 0, tx = 0, ev = 0;
    DrvGetStatus(Link.AdapterHandle, &rx, &tx, &ev);
    return rx;
}

Bytes Repeat(const Bytes& piece, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

const Bytes ProbeAnswer = {0xAC, 0x3A, 0x00, 0x0D};

// When each prompt was shown, in ms of the virtual clock.
std::vector<uint64_t>& PromptTimes() {
    static std::vector<uint64_t> times;
    return times;
}
void RecordPromptTime(void*, const char* text, bool replaced) {
    RecordPaneWrite(nullptr, text, replaced);
    if (text && replaced && std::string(text).rfind("Reconnect device please.", 0) == 0)
        PromptTimes().push_back(sim::NowMs());
}

struct LinkTimingTest : SimFixture {
    void OpenLine(bool echo) {
        sim::Line().Echo = echo;
        OpenSimAdapter();
        PaneLog().clear();
    }
};

// ---- Drains: what was waiting before the operation began -----------------

struct StaleCase {
    const char* name;
    Bytes stale;                 // waiting in the receive queue beforehand
    std::function<int()> run;    // the operation, on an echo-less line
    int expected;
    uint64_t maxMs;              // how long it may take
};
void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class StaleBytes : public LinkTimingTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleBytes, AreThrownAwayFirst) {
    const StaleCase& c = GetParam();
    OpenLine(false);
    sim::InjectNoise(c.stale);
    sim::AdvanceMs(10);  // past the latency timer: all of it is waiting
    ASSERT_EQ(BytesWaiting(), c.stale.size());
    const uint64_t start = sim::NowMs();
    EXPECT_EQ(c.run(), c.expected);
    // A drain that asked for more than was waiting would still be reading.
    EXPECT_LE(sim::NowMs() - start, c.maxMs);
}

INSTANTIATE_TEST_SUITE_P(
    Where, StaleBytes,
    ::testing::Values(
        // A reply that came after its exchange had given up would start a
        // capture that can never pass; the fresh reply is taken instead.
        StaleCase{"LateReplyBeforeARequest", WireReply(0x77, {'R', '9'}),
                  [] {
                      sim::PlugDevice(SomeDevice());
                      Link.NoEchoMode = 1;
                      LoadRequest(devproto::CmdIdentity, 0, 32);
                      return int(Transact(1500));
                  },
                  int(TransactResult::ReplyAccepted), 100},
        // A probe answer from a device that has gone since: no device now.
        StaleCase{"ProbeAnswerBeforeAProbe", ProbeAnswer, [] { return int(ProbeDevice()); }, 1, 30},
        StaleCase{"FourProbeAnswersAtTheStartOfAWindow", Repeat(ProbeAnswer, 4),
                  [] { return int(AwaitDevice()); }, 1, 2600}),
    [](const auto& info) { return std::string(info.param.name); });

// A window that found the device leaves nothing waiting, even when more came
// than one read takes.
TEST_F(LinkTimingTest, DetectionLeavesTheReceiveQueueEmpty) {
    OpenLine(false);
    Bytes burst = Repeat(ProbeAnswer, 4);
    burst.resize(310, 0x00);  // five full USB packets: handed over at once
    ArriveAt(sim::NowMs() + 2, burst);
    EXPECT_EQ(AwaitDevice(), DetectionResult::DeviceDetected);
    EXPECT_EQ(BytesWaiting(), 0u);
}

// ---- The exchange's echo window, reply timeout and rest ----------------------

struct ExchangeCase {
    const char* name;
    int noEchoMode;
    uint32_t timeoutMs;
    int64_t echoAtMs;   // the request's echo reaches the adapter (-1 never)
    int64_t replyAtMs;  // the reply does (-1 never)
    TransactResult result;
    uint64_t minMs, maxMs;  // how long the exchange took
};
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class ExchangeTiming : public LinkTimingTest, public ::testing::WithParamInterface<ExchangeCase> {};

// Times from the start of the exchange; bytes pass the 4 ms latency timer
// before the program can read them.
TEST_P(ExchangeTiming, ResultAndLength) {
    const ExchangeCase& c = GetParam();
    OpenLine(false);
    Link.NoEchoMode = c.noEchoMode;
    LoadRequest(0x49, 0, 32);
    const uint64_t start = sim::NowMs();
    if (c.echoAtMs >= 0) ArriveAt(start + uint64_t(c.echoAtMs), Bytes(Link.TxFrame, Link.TxFrame + Link.TxLength));
    if (c.replyAtMs >= 0) ArriveAt(start + uint64_t(c.replyAtMs), WireReply(0x49, {'R', '1', 3}));
    EXPECT_EQ(Transact(c.timeoutMs), c.result);
    const uint64_t took = sim::NowMs() - start;
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ExchangeTiming,
    ::testing::Values(
        // The echo's last byte readable at 98 ms; the reply phase counts from
        // the echo, so a reply 1490 ms after it is in time. Then a 20 ms rest.
        ExchangeCase{"EchoJustInsideItsWindow", 0, 1500, 94, 94 + 1490, TransactResult::ReplyAccepted,
                     94 + 1490 + 4 + 20, 94 + 1490 + 4 + 20 + 2},
        ExchangeCase{"EchoJustPastItsWindow", 0, 1500, 100, 110, TransactResult::NoEcho, 100 + 1500 + 20,
                     100 + 1500 + 20 + 6},
        ExchangeCase{"ReplyJustInsideTheTimeout", 1, 1500, -1, 1492, TransactResult::ReplyAccepted,
                     1492 + 4 + 20, 1492 + 4 + 20 + 2},
        ExchangeCase{"ReplyJustPastTheTimeout", 1, 1500, -1, 1500, TransactResult::NoValidReply, 1500 + 20,
                     1500 + 20 + 3},
        ExchangeCase{"ReplyJustInsideTheSlowTimeout", 1, 4000, -1, 3992, TransactResult::ReplyAccepted,
                     3992 + 4 + 20, 3992 + 4 + 20 + 2},
        ExchangeCase{"ReplyJustPastTheSlowTimeout", 1, 4000, -1, 4000, TransactResult::NoValidReply, 4000 + 20,
                     4000 + 20 + 3}),
    [](const auto& info) { return std::string(info.param.name); });

// While nothing is waiting the exchange sleeps a millisecond between polls:
// one status query a millisecond, not a busy loop.
TEST_F(LinkTimingTest, IdleExchangePollsOnceAMillisecond) {
    OpenLine(false);
    LoadRequest(0x49, 0, 32);
    const uint32_t before = sim::Calls().GetStatus;
    EXPECT_EQ(Transact(1500), TransactResult::NoEcho);
    const uint32_t polls = sim::Calls().GetStatus - before;
    EXPECT_GE(polls, 1550u);
    EXPECT_LE(polls, 1650u);
}

// ---- The probe's read, 20 ms after sending ----------------------------------

struct ProbeDelayCase {
    const char* name;
    uint32_t deviceProcessingUs;  // the answer is readable about 2.3 ms later
    int result;
};
void PrintTo(const ProbeDelayCase& c, std::ostream* os) { *os << c.name; }

class ProbeReadDelay : public LinkTimingTest, public ::testing::WithParamInterface<ProbeDelayCase> {};

TEST_P(ProbeReadDelay, SeesOnlyAnAnswerReadableByThen) {
    sim::DeviceConfig d = SomeDevice();
    d.ProbeReplyUs = GetParam().deviceProcessingUs;
    sim::PlugDevice(d);
    OpenLine(true);
    EXPECT_EQ(int(ProbeDevice()), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Edges, ProbeReadDelay,
                         ::testing::Values(ProbeDelayCase{"AnswerAt19Ms", 16700, 0},
                                           ProbeDelayCase{"AnswerAt20AndAHalfMs", 18200, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Detection windows: pace, reply count, prompts -----------------------------

struct WindowCase {
    const char* name;
    uint32_t answerEvery;  // the device answers one probe in this many; 0 no device
    uint64_t stallAtMs;    // one turn of the program stalls 1200 ms here (0 none)
    int result;
    uint64_t minMs, maxMs;  // how long the window took
    std::vector<uint64_t> promptsAtMs;  // into the window, each within 7 ms
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class DetectionWindow : public LinkTimingTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(DetectionWindow, ResultLengthAndPrompts) {
    const WindowCase& c = GetParam();
    if (c.answerEvery) {
        sim::DeviceConfig d = SomeDevice();
        d.ProbeAnswerEvery = c.answerEvery;
        sim::PlugDevice(d);
    }
    OpenLine(true);
    PromptTimes().clear();
    SetStatusPaneObserver(RecordPromptTime, nullptr);
    const uint64_t start = sim::NowMs();
    bool stalled = false;
    sim::SetSleepHook([&](uint32_t) {
        if (c.stallAtMs && !stalled && sim::NowMs() - start >= c.stallAtMs) {
            stalled = true;
            sim::AdvanceMs(1200);
        }
    });
    EXPECT_EQ(int(AwaitDevice()), c.result);
    const uint64_t took = sim::NowMs() - start;
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    ASSERT_EQ(PromptTimes().size(), c.promptsAtMs.size());
    for (size_t i = 0; i < c.promptsAtMs.size(); ++i) {
        EXPECT_GE(PromptTimes()[i] - start, c.promptsAtMs[i]) << i;
        EXPECT_LE(PromptTimes()[i] - start, c.promptsAtMs[i] + 7) << i;
    }
}

// A probe every 6 ms and a little: the hundredth probe goes out about 604 ms
// into the window, the four-hundredth about 2416 ms.
INSTANTIATE_TEST_SUITE_P(
    Devices, DetectionWindow,
    ::testing::Values(
        // The count runs over the whole window: prompts between the answers
        // (each 500 ms after the last answer) do not reset it.
        WindowCase{"AnswerEvery600Ms", 100, 0, 0, 2405, 2430, {500, 1104, 1708, 2312}},
        // Every answer puts the prompt off by 500 ms: none is shown.
        WindowCase{"AnswerEvery400Ms", 66, 0, 0, 1590, 1610, {}},
        // No answer: a prompt every 500 ms, the fifth as the window ends.
        WindowCase{"NoDevice", 0, 0, 1, 2500, 2507, {500, 1000, 1500, 2000, 2500}},
        // The prompts missed during the stall follow on the next turns.
        WindowCase{"TurnStalledFor1200Ms", 0, 100, 1, 2500, 2507, {1300, 1306, 1500, 2000, 2500}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The unplug wait -------------------------------------------------------------

struct DisconnectCase {
    const char* name;
    bool deviceThere;       // answering every probe until 3000 ms
    uint64_t minMs, maxMs;  // from its last answer (or from the call, with none)
};
void PrintTo(const DisconnectCase& c, std::ostream* os) { *os << c.name; }

class DisconnectWait : public LinkTimingTest, public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(DisconnectWait, EndsAPauseAndThreeProbesAfterTheLastAnswer) {
    const DisconnectCase& c = GetParam();
    uint64_t from = 0;
    if (c.deviceThere) {
        sim::PlugDevice(SomeDevice());
        sim::SetRequestHook([&](const sim::RequestInfo& info) { from = info.AtMs; });
    }
    OpenLine(true);
    const uint64_t start = sim::NowMs();
    if (!c.deviceThere) from = start;
    sim::At(start + 3000, [] { sim::UnplugDevices(); });
    WaitForDisconnect();
    const uint64_t took = sim::NowMs() - from;
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
}

// A probe takes 20 ms; the answered one reached the device 1.3 ms after it
// went out. Then the rest of that probe, the 100 ms pause, three probes.
INSTANTIATE_TEST_SUITE_P(Devices, DisconnectWait,
                         ::testing::Values(DisconnectCase{"DeviceGoesQuiet", true, 177, 182},
                                           DisconnectCase{"NoDeviceFromTheStart", false, 159, 163}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Sizes: 260 bytes a probe read, 4096 bytes a request --------------------------

struct ReadSizeCase {
    const char* name;
    size_t fourthAnswerAt;  // where the fourth answer starts; three are at the front
    int result;
};
void PrintTo(const ReadSizeCase& c, std::ostream* os) { *os << c.name; }

class ProbeReadSize : public LinkTimingTest, public ::testing::WithParamInterface<ReadSizeCase> {};

// 310 bytes arrive at once; one read takes 260 of them, the next the rest, so
// an answer across the boundary is seen by neither.
TEST_P(ProbeReadSize, AnswerAcrossTwoReadsIsNotSeen) {
    OpenLine(false);
    Bytes burst(310, 0x00);
    for (size_t k = 0; k < 3; ++k) {
        burst[2 * k] = 0xAC;
        burst[2 * k + 1] = 0x3A;
    }
    burst[GetParam().fourthAnswerAt] = 0xAC;
    burst[GetParam().fourthAnswerAt + 1] = 0x3A;
    ArriveAt(sim::NowMs() + 2, burst);
    EXPECT_EQ(int(AwaitDevice()), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Edges, ProbeReadSize,
                         ::testing::Values(ReadSizeCase{"LastPairOfTheRead", 258, 0},
                                           ReadSizeCase{"PairAcrossTheReads", 259, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RequestSizeCase {
    const char* name;
    uint32_t length;
    uint32_t sent;  // bytes that reached the line
};

void PrintTo(const RequestSizeCase& c, std::ostream* os) { *os << c.name; }

class RequestSize : public LinkTimingTest, public ::testing::WithParamInterface<RequestSizeCase> {};

TEST_P(RequestSize, GoesOutWholeOnlyWithinTheFrameBuffer) {
    OpenLine(false);
    std::memset(Link.TxFrame, 0x41, sizeof Link.TxFrame);
    Link.TxLength = GetParam().length;
    Transact(10);
    EXPECT_EQ(sim::Writes().empty() ? 0u : sim::Writes().back().Length, GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Edges, RequestSize,
                         ::testing::Values(RequestSizeCase{"WholeBuffer", 4096, 4096},
                                           RequestSizeCase{"OneBeyond", 4097, 0},
                                           RequestSizeCase{"Empty", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
