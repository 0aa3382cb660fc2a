// The simulator's clock and its virtual host: call costs, the tick count's
// wrap, scheduled actions, the time limit, scripted boxes, counted requests
// and the serial ports of the sweep.
#include <gtest/gtest.h>

#include "sim_helpers.h"

namespace {
using namespace simtest;

// ---- The clock --------------------------------------------------------------

struct SimClock : SimFixture {};

// Four calls at 250 us each make 1000 us. The cost is set before the start time is read.
TEST_F(SimClock, EachDriverCallCostsItsShareOfTime) {
    sim::SetCallCostUs(250);
    const uint64_t start = sim::NowUs();
    uint32_t count = 0;
    for (int i = 0; i < 4; ++i) DrvCreateDeviceList(&count);
    EXPECT_EQ(sim::NowUs() - start, 1000u);
    EXPECT_EQ(sim::Calls().CreateDeviceList, 4u);
}

// Starting at 0xFFFFFFFA, a sleep of 10 ms leads to 0x100000004. The 32-bit tick count keeps the
// low half, 4, while NowMs goes on in 64 bits, so elapsed ticks have to be taken by unsigned
// subtraction.
TEST_F(SimClock, TickCountWrapsAtTwoToTheThirtyTwo) {
    StartSim(0xFFFFFFFFull - 5);
    EXPECT_EQ(HostTickCount(), 0xFFFFFFFFu - 5);
    HostSleep(10);
    EXPECT_EQ(HostTickCount(), 4u);
    EXPECT_EQ(sim::NowMs(), 0xFFFFFFFFull + 5);
}

// The actions are registered out of order on purpose. During an action the clock stands at that
// action's own time, not at the end of the sleep. The first sleep ends at t0 + 50, which leaves
// the one at t0 + 90 for the second.
TEST_F(SimClock, ScheduledActionsRunInTimeOrderDuringASleep) {
    std::vector<std::pair<int, uint64_t>> ran;
    const uint64_t t0 = sim::NowMs();
    sim::At(t0 + 30, [&] { ran.emplace_back(2, sim::NowMs()); });
    sim::At(t0 + 10, [&] { ran.emplace_back(1, sim::NowMs()); });
    sim::At(t0 + 90, [&] { ran.emplace_back(3, sim::NowMs()); });
    HostSleep(50);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0], std::make_pair(1, t0 + 10));
    EXPECT_EQ(ran[1], std::make_pair(2, t0 + 30));
    HostSleep(50);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[2], std::make_pair(3, t0 + 90));
}

// 60 + 40 lands exactly on the limit and is allowed; one more millisecond passes it and throws.
TEST_F(SimClock, SleepPastTheTimeLimitThrows) {
    sim::SetTimeLimit(sim::NowMs() + 100);
    HostSleep(60);
    HostSleep(40);
    EXPECT_THROW(HostSleep(1), sim::TimeLimitReached);
}

// The hook gets the length of the sleep just done, and the clock already includes it: t0 + 20,
// then t0 + 21.
TEST_F(SimClock, SleepHookSeesTheClockAlreadyMoved) {
    std::vector<std::pair<uint32_t, uint64_t>> sleeps;
    sim::SetSleepHook([&](uint32_t ms) { sleeps.emplace_back(ms, sim::NowMs()); });
    const uint64_t t0 = sim::NowMs();
    HostSleep(20);
    HostSleep(1);
    ASSERT_EQ(sleeps.size(), 2u);
    EXPECT_EQ(sleeps[0], std::make_pair(20u, t0 + 20));
    EXPECT_EQ(sleeps[1], std::make_pair(1u, t0 + 21));
}

// ---- The virtual host ---------------------------------------------------------

struct SimHost : SimFixture {};

TEST_F(SimHost, QuestionsAreAnsweredFromTheScriptThenNo) {
    sim::ScriptAnswers({AnswerYes, AnswerNo, AnswerYes});
    std::vector<int> answers;
    for (int i = 0; i < 5; ++i) {
        answers.push_back(HostAskYesNo("Update another device?", "Question"));
        HostSleep(10);
    }
    EXPECT_EQ(answers, (std::vector<int>{AnswerYes, AnswerNo, AnswerYes, AnswerNo, AnswerNo}));
    const auto& boxes = sim::Boxes();
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[0].Kind, sim::BoxSeen::Question);
    EXPECT_EQ(boxes[0].Text, "Update another device?");
    EXPECT_EQ(boxes[0].Caption, "Question");
    // Four sleeps of 10 ms lie between the first and the fifth box, so asking takes no time
    // itself.
    EXPECT_EQ(boxes[4].AtMs, boxes[0].AtMs + 40);
    EXPECT_EQ(boxes[3].Answer, AnswerNo);
}

TEST_F(SimHost, ErrorBoxesAreRecorded) {
    HostShowError("Firmware for your device is not included.", "Unsupported device");
    ASSERT_EQ(sim::Boxes().size(), 1u);
    EXPECT_EQ(sim::Boxes()[0].Kind, sim::BoxSeen::Error);
    EXPECT_EQ(sim::Boxes()[0].Caption, "Unsupported device");
}

TEST_F(SimHost, RepaintAndExitRequestsAreCounted) {
    sim::SetWindowUp(true);
    HostRequestRepaint();
    HostRequestRepaint();
    HostEndProgram();
    EXPECT_EQ(sim::RepaintRequests(), 2u);
    EXPECT_EQ(sim::ExitCommandsPosted(), 1u);
}

TEST_F(SimHost, OnlyTheNamedSerialPortsOpen) {
    sim::SetComPorts({3, 255});
    std::vector<unsigned> opened;
    for (unsigned n = 1; n <= 255; ++n)
        if (HostProbeSerialPort(n)) opened.push_back(n);
    EXPECT_EQ(opened, (std::vector<unsigned>{3, 255}));
    // Ports that fail to open count as tried too.
    EXPECT_EQ(sim::ComPortsTried(), 255u);
}

TEST_F(SimHost, ResetForgetsEverything) {
    sim::ScriptAnswers({AnswerYes});
    HostShowError("x", "y");
    sim::SetWindowUp(true);
    HostRequestRepaint();
    sim::Adapter().Present = false;
    sim::PlugDevice(sim::DeviceConfig{});
    StartSim(5000);
    EXPECT_EQ(sim::NowMs(), 5000u);
    EXPECT_TRUE(sim::Boxes().empty());
    EXPECT_EQ(sim::RepaintRequests(), 0u);
    EXPECT_TRUE(sim::Adapter().Present);
    EXPECT_FALSE(sim::Device().Connected);
    EXPECT_EQ(HostAskYesNo("q", "c"), AnswerNo);
}

}  // namespace
