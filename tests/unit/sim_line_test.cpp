// The simulated line and the adapter's receive side: when a write returns,
// when the echo and the device's bytes reach the receive queue (latency
// timer, event character, full USB packet), echo faults, breaks.
#include <gtest/gtest.h>

#include "sim_helpers.h"

namespace {
using namespace simtest;

// A write returns once all but the chip's 128-byte transmit buffer has left.
struct WriteCase {
    const char* name;
    uint32_t length;
    uint64_t returnUs;  // after the call began
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteReturn : public SimLineTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteReturn, ComesWhenAllButTheChipBufferHasLeft) {
    const WriteCase& c = GetParam();
    Open();
    const Bytes bytes(c.length, 0x41);
    const uint64_t start = sim::NowUs();
    ASSERT_EQ(Send(bytes), DriverOk);
    const uint64_t took = sim::NowUs() - start;
    // The call's own cost comes on top (10 us by default).
    EXPECT_GE(took, c.returnUs);
    EXPECT_LE(took, c.returnUs + 20);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, WriteReturn,
    ::testing::Values(WriteCase{"Probe", 5, 0}, WriteCase{"ExactlyTheBuffer", 128, 0},
                      WriteCase{"OneMore", 129, WireUs(1)},
                      // 1950 of 2078 bytes at 3840 bytes a second: about 508 ms.
                      WriteCase{"LongRecord", 2078, WireUs(2078 - 128)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimLineTest, WriteBehindUnsentBytesWaitsForThemToo) {
    Open();
    ASSERT_EQ(Send(Bytes(100, 1)), DriverOk);  // returns at once, 100 bytes still going
    const uint64_t start = sim::NowUs();
    ASSERT_EQ(Send(Bytes(100, 2)), DriverOk);  // 200 queued: waits until 128 are left
    EXPECT_NEAR(double(sim::NowUs() - start), double(WireUs(200 - 128)), 40.0);
}

TEST_F(SimLineTest, EchoOfLongRecordArrivesAtItsWireTime) {
    Open();
    Bytes record(2078);
    for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i * 7 + 1);
    const uint64_t start = sim::NowUs();
    ASSERT_EQ(Send(record), DriverOk);
    Bytes echo = Take();
    EXPECT_LT(echo.size(), 2078u - 100u);  // the last 128 bytes are still on the wire
    sim::AdvanceUs(start + WireUs(2078) - 500 - sim::NowUs());
    Bytes more = Take();
    echo.insert(echo.end(), more.begin(), more.end());
    EXPECT_LT(echo.size(), 2078u);  // the last byte has not arrived yet
    more = TakeWithin(5);           // arrived, and handed over within the 4 ms timer
    echo.insert(echo.end(), more.begin(), more.end());
    EXPECT_EQ(echo, record);
}

TEST_F(SimLineTest, WithoutEchoOnlyTheDevicesBytesArrive) {
    sim::Line().Echo = false;
    Open();
    ASSERT_EQ(Send(Bytes(40, 0x41)), DriverOk);
    EXPECT_TRUE(TakeWithin(50).empty());
    sim::PlugDevice(sim::DeviceConfig{});
    ASSERT_EQ(SendProbe(), DriverOk);
    const Bytes got = TakeWithin(20);
    EXPECT_EQ(got, Bytes(std::begin(devproto::ProbeReply), std::end(devproto::ProbeReply)));
}

struct EchoFaultCase {
    const char* name;
    uint32_t cutAfter;
    bool garble;
    size_t expectedLength;
    bool lastAltered;
};
void PrintTo(const EchoFaultCase& c, std::ostream* os) { *os << c.name; }

class EchoFaults : public SimLineTest, public ::testing::WithParamInterface<EchoFaultCase> {};

TEST_P(EchoFaults, ShapeWhatComesBack) {
    const EchoFaultCase& c = GetParam();
    sim::Line().EchoCutAfter = c.cutAfter;
    sim::Line().GarbleEcho = c.garble;
    Open();
    Bytes sent(40);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(0x40 + i);
    ASSERT_EQ(Send(sent), DriverOk);
    const Bytes echo = TakeWithin(30);
    ASSERT_EQ(echo.size(), c.expectedLength);
    for (size_t i = 0; i + 1 < echo.size(); ++i) EXPECT_EQ(echo[i], sent[i]) << i;
    EXPECT_EQ(echo.back() != sent[echo.size() - 1], c.lastAltered);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EchoFaults,
                         ::testing::Values(EchoFaultCase{"Whole", 0, false, 40, false},
                                           EchoFaultCase{"CutAfterTen", 10, false, 10, false},
                                           EchoFaultCase{"Garbled", 0, true, 40, true},
                                           EchoFaultCase{"CutAndGarbled", 10, true, 10, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes that reached the adapter wait in the chip until one of three things
// hands them to the receive queue.
struct HandOverCase {
    const char* name;
    bool setUp;          // latency 4 ms and event character 13 set
    Bytes arriving;
    uint32_t firstChunk; // bytes handed over at once (0: none)
    uint64_t restAfterUs;  // when the rest followed
};
void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class HandOver : public SimLineTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOver, ComesByTimerEventCharacterOrFullPacket) {
    const HandOverCase& c = GetParam();
    sim::Line().Echo = false;
    Open(c.setUp);
    sim::InjectNoise(c.arriving);
    EXPECT_EQ(Waiting(), c.firstChunk);
    const uint64_t rest = UsUntilWaiting(uint32_t(c.arriving.size()), 100000);
    // Polled in 60 us steps, from a moment 10 us after the arrival.
    EXPECT_GE(rest + 100, c.restAfterUs);
    EXPECT_LE(rest, c.restAfterUs + 100);
    EXPECT_EQ(Take(), c.arriving);
}

Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(0x20 + i % 64);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, HandOver,
    ::testing::Values(HandOverCase{"LatencyTimerAsSet", true, Counting(10), 0, 4000},
                      HandOverCase{"DriverDefaultLatency", false, Counting(10), 0, 16000},
                      HandOverCase{"EventCharacterAtOnce", true, {1, 2, 13}, 3, 0},
                      HandOverCase{"BytesAfterEventCharacterWait", true, {1, 2, 13, 4, 5}, 3, 4000},
                      HandOverCase{"EventCharacterNotEnabled", false, {1, 2, 13}, 0, 16000},
                      HandOverCase{"FullPacketAtOnce", true, Counting(62), 62, 0},
                      HandOverCase{"PacketThenTimer", true, Counting(100), 62, 4000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimLineTest, ReplyCanBeSplitAcrossReads) {
    sim::Line().Echo = false;
    sim::DeviceConfig d;
    d.HardwareId = 0x1111;  // no carriage return in the reply
    sim::PlugDevice(d);
    Open();
    ASSERT_EQ(Send(Request(devproto::CmdIdentity, 0, Bytes(32, 0))), DriverOk);
    // The 22-byte reply takes 5.7 ms on the wire; the 4 ms timer hands over
    // what has come so far.
    std::vector<size_t> reads;
    Bytes all;
    for (int i = 0; i < 40 && all.size() < 22; ++i) {
        const Bytes part = TakeWithin(1);
        if (!part.empty()) reads.push_back(part.size());
        all.insert(all.end(), part.begin(), part.end());
    }
    ASSERT_EQ(all.size(), 22u);
    EXPECT_GE(reads.size(), 2u);
    EXPECT_EQ(Decode(all).Check, 0);
}

TEST_F(SimLineTest, BreakCutsOffWhatIsStillGoingOut) {
    Open();
    ASSERT_EQ(Send(Bytes(400, 0x41)), DriverOk);
    ASSERT_EQ(DrvSetBreakOn(h), DriverOk);
    uint32_t rx = 0, tx = 0, ev = 0;
    ASSERT_EQ(DrvGetStatus(h, &rx, &tx, &ev), DriverOk);
    EXPECT_EQ(tx, 0u);
    ASSERT_EQ(Send(Bytes(10, 0x42)), DriverOk);  // held in break: goes nowhere
    ASSERT_EQ(DrvSetBreakOff(h), DriverOk);
    const Bytes echo = TakeWithin(50);
    EXPECT_EQ(echo, Bytes(400 - 128, 0x41));
}

TEST_F(SimLineTest, LineAccountCountsEveryByteSentAndReceived) {
    sim::PlugDevice(sim::DeviceConfig{});
    Open();
    ASSERT_EQ(SendProbe(), DriverOk);
    TakeWithin(20);
    EXPECT_EQ(sim::LineBusyUs(), WireUs(5 + 4));
    EXPECT_EQ(sim::DeviceBusyUs(), sim::DeviceConfig{}.ProbeReplyUs);
}

}  // namespace
