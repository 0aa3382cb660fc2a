// The simulated adapter behind the driver operations: the device list and
// its device-ID word, the open by description, settings that fail, failed
// writes, the record of writes and calls, and an adapter pulled while open.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "sim_helpers.h"

namespace {
using namespace simtest;

// Calls the driver operations on the simulated adapter and compares what they return with what the
// simulator recorded. A test first changes the state behind sim::Adapter() or schedules an action
// with sim::At, then calls the driver directly or through the helpers Open, Send and TakeWithin,
// and last reads records such as sim::Settings, sim::Writes or sim::Calls. The order matters,
// because a switch acts on the calls made after it. The clock is simulated and moves while calls
// wait, so times can be compared to the millisecond. Failures are checked as "not DriverOk", which
// leaves the exact error code open.
struct SimAdapterTest : SimLineTest {};

// With ZeroIdFetches at 2, the first two fetches report ID 0 and the third the real word. The list
// is created once, so the ID fills in between fetches without a rebuild.
TEST_F(SimAdapterTest, DeviceListReportsTheAdapterAndItsIdWord) {
    sim::Adapter().ListCount = 2;
    sim::Adapter().ZeroIdFetches = 2;
    uint32_t count = 0;
    ASSERT_EQ(DrvCreateDeviceList(&count), DriverOk);
    EXPECT_EQ(count, 2u);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        DeviceListNode nodes[2] = {};
        // The count goes in as the room in `nodes` and comes back as the number filled, so it is
        // set afresh on each pass.
        uint32_t n = 2;
        ASSERT_EQ(DrvGetDeviceList(nodes, &n), DriverOk);
        EXPECT_EQ(n, 2u);
        EXPECT_STREQ(nodes[0].Description, "FT232R USB UART");
        ids.push_back(nodes[0].Id);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 0, 0x04036001}));
}

TEST_F(SimAdapterTest, DeviceListNeverWritesMoreNodesThanItIsGiven) {
    sim::Adapter().ListCount = 3;
    DeviceListNode nodes[2] = {};
    // The second node is a sentinel: four bytes of 0x77 read back as Flags 0x77777777 unless the
    // call wrote past the one node it was offered.
    std::memset(&nodes[1], 0x77, sizeof nodes[1]);
    uint32_t n = 1;
    ASSERT_EQ(DrvGetDeviceList(nodes, &n), DriverOk);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(nodes[1].Flags, 0x77777777u);
}

TEST_F(SimAdapterTest, ListOperationsCanBeMadeToFail) {
    uint32_t count = 0;
    sim::Adapter().CreateListFails = true;
    EXPECT_NE(DrvCreateDeviceList(&count), DriverOk);
    sim::Adapter().GetListFails = true;
    DeviceListNode node{};
    uint32_t n = 1;
    EXPECT_NE(DrvGetDeviceList(&node, &n), DriverOk);
}

struct OpenCase {
    const char* name;
    // Runs before the open to change the adapter; when empty, the adapter stays as the fixture
    // left it.
    std::function<void()> situation;
    const char* description;
    uint32_t flags;
    bool opens;
};
// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type; without it a failing case would be printed as raw bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenEx : public SimAdapterTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenEx, OpensOnlyThePresentAdapterByItsDescription) {
    const OpenCase& c = GetParam();
    // Calling an empty std::function throws, hence the test first.
    if (c.situation) c.situation();
    DriverHandle handle = nullptr;
    const DriverStatus status = DrvOpenEx(c.description, c.flags, &handle);
    EXPECT_EQ(status == DriverOk, c.opens);
    // The handle started as null, so this also catches a failed open that hands one out.
    EXPECT_EQ(handle != nullptr, c.opens);
}

// The second description differs from the good one by a trailing space alone, so the match has to
// be exact. The names become part of the test names and must be unique, made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenEx,
    ::testing::Values(OpenCase{"ByDescription", nullptr, "FT232R USB UART", 2, true},
                      OpenCase{"OtherDescription", nullptr, "FT232R USB UART ", 2, false},
                      OpenCase{"BySerialFlag", nullptr, "FT232R USB UART", 1, false},
                      OpenCase{"Absent", [] { sim::Adapter().Present = false; }, "FT232R USB UART", 2, false},
                      OpenCase{"NoDeviceListed", [] { sim::Adapter().ListCount = 0; }, "FT232R USB UART", 2,
                               false},
                      OpenCase{"MadeToFail", [] { sim::Adapter().OpenFails = true; }, "FT232R USB UART", 2,
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimAdapterTest, SecondOpenFailsUntilTheFirstHandleIsClosed) {
    Open();
    DriverHandle second = nullptr;
    EXPECT_NE(DrvOpenEx("FT232R USB UART", 2, &second), DriverOk);
    EXPECT_EQ(DrvClose(h), DriverOk);
    EXPECT_EQ(DrvOpenEx("FT232R USB UART", 2, &second), DriverOk);
    // The new handle must differ in value from the closed one, or a stale copy would work again by
    // accident.
    EXPECT_NE(second, h);
}

// Each setting call alone can be made to fail; the others still work and the
// failed one leaves the driver's default in place.
struct SettingCase {
    const char* name;
    // A pointer to member lets one test body set whichever switch the case names.
    bool sim::AdapterConfig::*fails;
};
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class SettingFailure : public SimAdapterTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SettingFailure, FailsOnlyThatCall) {
    const SettingCase& c = GetParam();
    // Member access binds tighter than `.*`, so this reads as the Adapter() member that c.fails
    // points to.
    sim::Adapter().*c.fails = true;
    Open(false);
    const sim::AdapterConfig& a = sim::Adapter();
    // Both sides are booleans: a call must fail exactly when its own switch is on. In the BaudRate
    // case the rate stays 9600, while the latency becomes 4 and the event character 13.
    EXPECT_EQ(DrvSetFlowControl(h, 0, 0, 0) != DriverOk, a.FlowControlFails);
    EXPECT_EQ(DrvSetDataCharacteristics(h, 8, 0, 0) != DriverOk, a.DataCharacteristicsFails);
    EXPECT_EQ(DrvSetBaudRate(h, 38400) != DriverOk, a.BaudRateFails);
    EXPECT_EQ(DrvSetLatencyTimer(h, 4) != DriverOk, a.LatencyFails);
    EXPECT_EQ(DrvSetChars(h, 13, 1, 0, 0) != DriverOk, a.CharsFails);
    const sim::AdapterSettings& s = sim::Settings();
    EXPECT_EQ(s.BaudRate, a.BaudRateFails ? 9600u : 38400u);
    EXPECT_EQ(s.LatencyMs, a.LatencyFails ? 16 : 4);
    EXPECT_EQ(s.EventCharEnabled, !a.CharsFails);
    EXPECT_EQ(s.EventChar, a.CharsFails ? 0 : 13);
}

INSTANTIATE_TEST_SUITE_P(Calls, SettingFailure,
                         ::testing::Values(SettingCase{"FlowControl", &sim::AdapterConfig::FlowControlFails},
                                           SettingCase{"DataCharacteristics",
                                                       &sim::AdapterConfig::DataCharacteristicsFails},
                                           SettingCase{"BaudRate", &sim::AdapterConfig::BaudRateFails},
                                           SettingCase{"Latency", &sim::AdapterConfig::LatencyFails},
                                           SettingCase{"Chars", &sim::AdapterConfig::CharsFails}),
                         [](const auto& info) { return std::string(info.param.name); });

// The record is a log, not a table of latest values: the latency timer appears twice, with 2 and
// then 3, and the refused baud rate leaves no entry. Open(false) makes no settings of its own, or
// they would head the list.
TEST_F(SimAdapterTest, SettingsAreRecordedInTheirOrderSinceTheOpen) {
    Open(false);
    sim::Adapter().BaudRateFails = true;
    ASSERT_EQ(DrvSetChars(h, 10, 0, 7, 1), DriverOk);
    ASSERT_NE(DrvSetBaudRate(h, 9600), DriverOk);  // refused: sets nothing
    ASSERT_EQ(DrvSetFlowControl(h, 0x0400, 0x11, 0x13), DriverOk);
    ASSERT_EQ(DrvSetLatencyTimer(h, 2), DriverOk);
    ASSERT_EQ(DrvSetDataCharacteristics(h, 7, 2, 2), DriverOk);
    ASSERT_EQ(DrvSetLatencyTimer(h, 3), DriverOk);
    using S = sim::SettingMade;
    // Calls with fewer than four arguments are padded with zeros, so latency 2 is recorded as {2,
    // 0, 0, 0}.
    EXPECT_EQ(sim::SettingsMade(), (std::vector<S>{{S::Chars, {10, 0, 7, 1}},
                                                   {S::FlowControl, {0x0400, 0x11, 0x13, 0}},
                                                   {S::LatencyTimer, {2, 0, 0, 0}},
                                                   {S::DataCharacteristics, {7, 2, 2, 0}},
                                                   {S::LatencyTimer, {3, 0, 0, 0}}}));
    ASSERT_EQ(DrvClose(h), DriverOk);
    Open(false);
    EXPECT_TRUE(sim::SettingsMade().empty());
}

// The vendor's read waits for all it was asked for; asked for no more than
// is waiting, it returns at once.
TEST_F(SimAdapterTest, ReadAskingForMoreThanIsWaitingWaitsForIt) {
    sim::Line().Echo = false;
    Open();
    uint8_t buffer[16];
    uint32_t got = 0;
    // Scheduled before the read, since DrvRead blocks and moves the clock itself; the eight bytes
    // arrive 30 ms into its wait.
    sim::At(sim::NowMs() + 30, [] { sim::InjectNoise({1, 2, 3, 4, 5, 6, 7, 8}); });
    uint64_t start = sim::NowMs();
    ASSERT_EQ(DrvRead(h, buffer, 8, &got), DriverOk);
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(sim::NowMs() - start, 30u + 4u);  // the bytes, then the latency timer
    sim::InjectNoise({9, 10, 11});
    start = sim::NowMs();
    // Four bytes are asked for and three are there. The read still returns DriverOk after the
    // stall time, so a caller has to look at `got` to notice the shortfall.
    ASSERT_EQ(DrvRead(h, buffer, 4, &got), DriverOk);
    EXPECT_EQ(got, 3u);
    EXPECT_GE(sim::NowMs() - start, uint64_t(sim::ReadStallMs));
}

TEST_F(SimAdapterTest, FailedWritesSendNothing) {
    sim::PlugDevice(sim::DeviceConfig{});
    Open();
    // Counts down with each failed write: two probes fail and the third goes out.
    sim::Adapter().WriteFailures = 2;
    EXPECT_NE(SendProbe(), DriverOk);
    EXPECT_NE(SendProbe(), DriverOk);
    EXPECT_TRUE(TakeWithin(20).empty());
    EXPECT_EQ(sim::Device().ProbesSeen, 0u);
    EXPECT_EQ(SendProbe(), DriverOk);
    EXPECT_EQ(TakeWithin(20).size(), 5u + 4u);  // echo and reply
    // A failed write is left out of Writes but is counted in Calls, hence one record against three
    // calls.
    ASSERT_EQ(sim::Writes().size(), 1u);
    EXPECT_EQ(sim::Calls().Write, 3u);
}

TEST_F(SimAdapterTest, WritesAreRecordedAsTheLineSawThem) {
    Open();
    const uint64_t t0 = sim::NowMs();
    SendProbe();
    sim::AdvanceMs(30);
    Send(Request(devproto::CmdIdentity, 0, Bytes(32, 0)));
    Send({0x42});
    const auto& w = sim::Writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_TRUE(w[0].Probe);
    EXPECT_EQ(w[0].AtMs, t0);
    EXPECT_EQ(w[0].Length, 5u);
    EXPECT_FALSE(w[1].Probe);
    // The time recorded is when the write was made, so the 30 ms advance separates the two entries
    // exactly.
    EXPECT_EQ(w[1].AtMs, t0 + 30);
    EXPECT_EQ(w[1].First, devproto::RequestStart);
    EXPECT_EQ(w[1].Command, devproto::CmdIdentity);
    // 32 body bytes plus 8 of framing.
    EXPECT_EQ(w[1].Length, 40u);
    EXPECT_EQ(w[2].First, 0x42);
    // A one-byte write has no command byte, so the field stays 0.
    EXPECT_EQ(w[2].Command, 0);
}

TEST_F(SimAdapterTest, EveryCallIsCountedByOperation) {
    Open(false);
    uint32_t rx, tx, ev, got;
    uint8_t buffer[4];
    DrvGetStatus(h, &rx, &tx, &ev);
    DrvGetStatus(h, &rx, &tx, &ev);
    // Asking for zero bytes returns without waiting.
    DrvRead(h, buffer, 0, &got);
    DrvSetBreakOn(h);
    DrvSetBreakOff(h);
    DrvGetDeviceInfo(h, nullptr, nullptr, nullptr, nullptr);
    DrvClose(h);
    DrvClose(h);  // a second close fails, and is counted all the same
    const sim::CallCounts& c = sim::Calls();
    EXPECT_EQ(c.CreateDeviceList, 1u);
    EXPECT_EQ(c.OpenEx, 1u);
    EXPECT_EQ(c.GetStatus, 2u);
    EXPECT_EQ(c.Read, 1u);
    EXPECT_EQ(c.SetBreakOn, 1u);
    EXPECT_EQ(c.SetBreakOff, 1u);
    EXPECT_EQ(c.GetDeviceInfo, 1u);
    EXPECT_EQ(c.Close, 2u);
    // 1 create, 1 open, 2 status, 1 read, 2 break calls, 1 info and 2 closes make 10; the create
    // and the open come from Open(false).
    EXPECT_EQ(c.Total(), 10u);
}

// Once the adapter is pulled, its handle is dead for good, even when the
// adapter is plugged in again (that it fails at once is the driver contract's).
struct PulledCase {
    const char* name;
    // Makes one driver call on the given handle and returns its status, so that the same call can
    // be tried before and after the pull.
    std::function<DriverStatus(DriverHandle)> call;
};
void PrintTo(const PulledCase& c, std::ostream* os) { *os << c.name; }

class PulledAdapter : public SimAdapterTest, public ::testing::WithParamInterface<PulledCase> {};

TEST_P(PulledAdapter, HandleStaysDeadOncePluggedAgain) {
    Open();
    // Success here shows that the later failure comes from the pull and not from the arguments.
    ASSERT_EQ(GetParam().call(h), DriverOk);
    sim::PullAdapter();
    sim::PlugAdapter();
    EXPECT_NE(GetParam().call(h), DriverOk);
}

// At namespace scope because the lambdas below capture nothing; it must hold at least the 3 bytes
// that the Write case sends.
uint8_t scratch[8];
INSTANTIATE_TEST_SUITE_P(
    Calls, PulledAdapter,
    ::testing::Values(
        PulledCase{"GetDeviceInfo",
                   [](DriverHandle h) {
                       uint32_t type, id;
                       char serial[16], description[64];
                       return DrvGetDeviceInfo(h, &type, &id, serial, description);
                   }},
        PulledCase{"Write", [](DriverHandle h) { uint32_t n; return DrvWrite(h, scratch, 3, &n); }},
        PulledCase{"Read", [](DriverHandle h) { uint32_t n; return DrvRead(h, scratch, 0, &n); }},
        PulledCase{"GetStatus",
                   [](DriverHandle h) {
                       uint32_t rx, tx, ev;
                       return DrvGetStatus(h, &rx, &tx, &ev);
                   }},
        PulledCase{"SetBaudRate", [](DriverHandle h) { return DrvSetBaudRate(h, 38400); }},
        PulledCase{"SetBreakOn", [](DriverHandle h) { return DrvSetBreakOn(h); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimAdapterTest, PulledAdapterIsGoneFromTheListUntilPluggedAgain) {
    Open();
    sim::PullAdapter();
    // Starts at 9 so that the 0 below must have been written by the call. An empty list is a
    // success, not an error.
    uint32_t count = 9;
    ASSERT_EQ(DrvCreateDeviceList(&count), DriverOk);
    EXPECT_EQ(count, 0u);
    DriverHandle again = nullptr;
    EXPECT_NE(DrvOpenEx("FT232R USB UART", 2, &again), DriverOk);
    sim::PlugAdapter();
    ASSERT_EQ(DrvCreateDeviceList(&count), DriverOk);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(DrvOpenEx("FT232R USB UART", 2, &again), DriverOk);  // the dead handle is no obstacle
    // The output pointers may all be null; the status alone shows that the new handle works.
    EXPECT_EQ(DrvGetDeviceInfo(again, nullptr, nullptr, nullptr, nullptr), DriverOk);
}

TEST_F(SimAdapterTest, AdapterPulledDuringAWriteLosesTheRest) {
    sim::PlugDevice(sim::DeviceConfig{});
    Open();
    const uint64_t t0 = sim::NowMs();
    // The write blocks while the long record drains onto the line, so the pull has to be scheduled
    // beforehand to strike in the middle of it.
    sim::At(t0 + 100, [] { sim::PullAdapter(); });
    EXPECT_NE(Send(Request(devproto::CmdWrite, 0, RecordBody(0, 2070))), DriverOk);
    EXPECT_EQ(sim::NowMs(), t0 + 100);  // returned when the adapter went
    sim::PlugAdapter();
    // Gives the device time to drop the partial record; otherwise the probe's bytes would be taken
    // as more of it.
    sim::AdvanceMs(600);
    Open();
    SendProbe();
    EXPECT_EQ(TakeWithin(20).size(), 5u + 4u);
    // Only the first 100 ms of the record reached the device: given up, never taken.
    EXPECT_EQ(sim::Device().BadFrames, 1u);
    EXPECT_EQ(sim::Device().RequestsSeen, 0u);
}

TEST_F(SimAdapterTest, PresenceSwitchedOffDirectlyKillsTheHandleAtTheNextCall) {
    Open();
    // Changes the field itself instead of calling PullAdapter. The call made while the adapter is
    // absent fails, and setting Present back does not revive the handle.
    sim::Adapter().Present = false;
    uint32_t rx, tx, ev;
    EXPECT_NE(DrvGetStatus(h, &rx, &tx, &ev), DriverOk);
    sim::Adapter().Present = true;
    EXPECT_NE(DrvGetStatus(h, &rx, &tx, &ev), DriverOk);
}

}  // namespace
