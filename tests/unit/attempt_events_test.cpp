// The attempt's outlet: which events an update attempt tells its listeners,
// in which order and with which data and causes, for the ways an attempt
// goes; every sleep told before it is taken; a stop that unwinds tells no end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"
#include "link/adapter.h"
#include "outlet/attempt_events.h"
#include "sim/device_protocol.h"
#include "update_helpers.h"

namespace {

// The events as a compact trace: S started, A adapter opened, F device
// found, I identity read, B bridge taken, D<r> bridged device done, C<slot>
// image chosen, R<index>.<try>:<cause> a failed try of a record, E<r> ended,
// with ":<cause>" when the end has one. Progress, sent records, unanswered
// tries and sleeps are kept apart.
struct Heard {
    std::string Trace;
    std::vector<int> Percents;
    std::vector<RecordTry> Sent;
    std::vector<UnansweredTry> Unanswered;
    std::vector<AttemptEvent> All;
};
Heard& Got() {
    static Heard heard;
    return heard;
}

void Listen(void*, const AttemptEvent& e) {
    Heard& h = Got();
    h.All.push_back(e);
    switch (e.Kind) {
    case AttemptEventKind::AttemptStarted: h.Trace += "S"; break;
    case AttemptEventKind::AdapterOpened: h.Trace += "A"; break;
    case AttemptEventKind::DeviceFound: h.Trace += "F"; break;
    case AttemptEventKind::IdentityRead: h.Trace += "I"; break;
    case AttemptEventKind::BridgeTaken: h.Trace += "B"; break;
    case AttemptEventKind::BridgedDone: h.Trace += "D" + std::to_string(e.End.Result); break;
    case AttemptEventKind::ImageChosen: h.Trace += "C" + std::to_string(e.Image.Slot); break;
    case AttemptEventKind::RecordRetried:
        h.Trace += "R" + std::to_string(e.Record.Index) + "." + std::to_string(e.Record.Try) + ":" +
                   CauseName(e.Record.Why);
        break;
    case AttemptEventKind::RecordSent: h.Sent.push_back(e.Record); break;
    case AttemptEventKind::TryUnanswered: h.Unanswered.push_back(e.Wait); break;
    case AttemptEventKind::Progress: h.Percents.push_back(e.Percent); break;
    case AttemptEventKind::AttemptEnded:
        h.Trace += "E" + std::to_string(e.End.Result);
        if (e.End.Why != Cause::None) h.Trace += std::string(":") + CauseName(e.End.Why);
        break;
    default: break;
    }
}

void PlugBridgePair() {
    sim::DeviceConfig unit = OutdatedDeviceForSlot(3);
    unit.BridgeUnit = true;
    sim::PlugBridgedDevices(unit, OutdatedDeviceForSlot(1));
}

// Every try of the data record with sequence 7 (index 7 of the walk) gets
// the fault; with `firstOnly`, only its first.
void FaultOnRecord7(FaultKind kind, bool firstOnly) {
    sim::PlugDevice(OutdatedDeviceForSlot(0));
    sim::SetReplyFaultHook([kind, firstOnly](const sim::RequestInfo& r) {
        sim::ReplyFault f;
        if (r.Command == devproto::CmdWrite && r.Sequence == 7 && (!firstOnly || r.Repeat == 0)) {
            f.Kind = kind;
            f.Code = '9';
        }
        return f;
    });
}

void PlugDeviceLosingTheFinalReply() {
    sim::PlugDevice(OutdatedDeviceForSlot(0));
    sim::SetReplyFaultHook([](const sim::RequestInfo& r) {
        sim::ReplyFault f;
        if (r.Command == devproto::CmdFinal && r.Repeat == 0) f.Kind = sim::ReplyFault::Drop;
        return f;
    });
}

void PlugSilentDevice() {
    sim::DeviceConfig device = OutdatedDeviceForSlot(0);
    device.AnswersRequests = false;
    sim::PlugDevice(device);
}

// The device, or the adapter, goes when record 10 reaches the device.
void PullAtRecord10(bool adapter) {
    sim::PlugDevice(OutdatedDeviceForSlot(0));
    sim::SetRequestHook([adapter](const sim::RequestInfo& r) {
        if (r.Probe || r.Command != devproto::CmdWrite || r.Sequence != 10) return;
        if (adapter) sim::PullAdapter();
        else sim::UnplugDevices();
    });
}

struct Case {
    const char* Name;
    std::function<void()> Plug;
    std::string Trace;
    bool Programs;  // a whole programming run's progress is told
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

const Case Cases[] = {
    {"direct", [] { sim::PlugDevice(OutdatedDeviceForSlot(0)); }, "SAFIIC0IE0", true},
    {"bridged", PlugBridgePair, "SAFIBIC1ID0IC3IE0", true},
    {"up_to_date", [] { sim::PlugDevice(DeviceForSlot(2, ImageSoftwareVersion(ShippedCatalogue[2].Image))); },
     "SAFIIE122", false},
    {"unsupported",
     [] {
         sim::DeviceConfig d = OutdatedDeviceForSlot(0);
         d.HardwareId = 0x7777;
         sim::PlugDevice(d);
     },
     "SAFIIE121", false},
    {"one_reply_lost", [] { FaultOnRecord7(sim::ReplyFault::Drop, true); }, "SAFIIC0R7.1:no_reply IE0", true},
    {"final_reply_lost", PlugDeviceLosingTheFinalReply, "SAFIIC0IR40.1:no_reply E0", true},
    {"identity_never_comes", PlugSilentDevice, "SAFE7:no_reply", false},
    {"record_refused",
     [] { FaultOnRecord7(sim::ReplyFault::WrongCode, false); },
     "SAFIIC0R7.1:refused R7.2:refused R7.3:refused R7.4:refused R7.5:refused E201:refused", false},
    {"record_damaged",
     [] { FaultOnRecord7(sim::ReplyFault::BadCrc, false); },
     "SAFIIC0R7.1:frame_check R7.2:frame_check R7.3:frame_check R7.4:frame_check R7.5:frame_check "
     "E201:frame_check",
     false},
    {"device_pulled", [] { PullAtRecord10(false); },
     "SAFIIC0R10.1:no_reply R10.2:no_reply R10.3:no_reply R10.4:no_reply R10.5:no_reply E201:no_reply", false},
    {"adapter_pulled", [] { PullAtRecord10(true); },
     "SAFIIC0R10.1:adapter_gone R10.2:adapter_gone R10.3:adapter_gone R10.4:adapter_gone R10.5:adapter_gone "
     "E201:adapter_gone",
     false},
};

// The trace without the blanks the table puts between failed tries.
std::string Compact(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

struct AttemptEventsTest : SimFixture, ::testing::WithParamInterface<Case> {
    void SetUp() override {
        SimFixture::SetUp();
        Got() = {};
        AddAttemptListener(Listen, nullptr);
        sim::SetTimeLimit(sim::NowMs() + 10 * 60 * 1000);
    }
    void TearDown() override {
        RemoveAllAttemptListeners();
        SimFixture::TearDown();
    }
};

TEST_P(AttemptEventsTest, StepsAreToldInOrderWithTheirCauses) {
    GetParam().Plug();
    RunUpdateAttempt();
    EXPECT_EQ(Compact(Got().Trace), Compact(GetParam().Trace));
    const auto& percents = Got().Percents;
    if (GetParam().Programs) {
        // Every percentage once per programming run, from 0 up to 100.
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.front(), 0);
        EXPECT_EQ(percents.back(), 100);
        for (size_t i = 1; i < percents.size(); ++i) {
            if (percents[i] != 0) {
                EXPECT_EQ(percents[i], percents[i - 1] + 1) << i;
            }
        }
        // Each record once, in the walk's order, the final record last.
        const auto& sent = Got().Sent;
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(sent.back().Final);
        for (size_t i = 1; i < sent.size(); ++i) {
            if (sent[i].Index != 0) {
                EXPECT_GT(sent[i].Index, sent[i - 1].Index) << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Attempts, AttemptEventsTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

using AttemptEventData = AttemptEventsTest;

// What the events carry: the adapter as its device list shows it, the
// identity as the pane writes it, the image with the digest of its file.
TEST_F(AttemptEventData, AdapterIdentityAndImageCarryTheirFacts) {
    sim::DeviceConfig d = OutdatedDeviceForSlot(0);
    d.Number1 = 2024;
    d.Number2 = 1;
    sim::PlugDevice(d);
    ASSERT_EQ(RunUpdateAttempt(), AttemptResult::AttemptDone);
    const AttemptEvent *adapter = nullptr, *identity = nullptr, *image = nullptr;
    for (const auto& e : Got().All) {
        if (e.Kind == AttemptEventKind::AdapterOpened && !adapter) adapter = &e;
        if (e.Kind == AttemptEventKind::IdentityRead && !identity) identity = &e;
        if (e.Kind == AttemptEventKind::ImageChosen && !image) image = &e;
    }
    ASSERT_TRUE(adapter && identity && image);
    EXPECT_STREQ(adapter->Adapter.SerialNumber, "ZS000001");
    EXPECT_STREQ(adapter->Adapter.Description, "FT232R USB UART");
    EXPECT_EQ(identity->Identity.Number1, 2024);
    EXPECT_EQ(identity->Identity.Number2, 1);
    EXPECT_EQ(identity->Identity.HardwareId, d.HardwareId);
    EXPECT_STREQ(identity->Identity.Text, "(02024:00001) H:1A01 B:0207 S:0212");
    EXPECT_EQ(image->Image.Slot, 0);
    EXPECT_STREQ(image->Image.Name, "ZX-100 English");
    EXPECT_EQ(image->Image.Major, 0x02);
    EXPECT_EQ(image->Image.Minor, 0x13);
    // sha256sum catalogue/data/zx100-en.bin
    const uint8_t expected[32] = {0x09, 0x34, 0x5e, 0xa2, 0xd6, 0xaf, 0x0b, 0xdc, 0x33, 0xae, 0x64,
                                  0xdb, 0x71, 0x54, 0xae, 0x29, 0x32, 0xfc, 0x10, 0x55, 0x2e, 0xe4,
                                  0x62, 0xe9, 0x08, 0x9d, 0x74, 0x2b, 0x0e, 0x07, 0xd6, 0x7c};
    EXPECT_EQ(std::memcmp(image->Image.Sha256, expected, sizeof expected), 0);
}

// An unanswered try tells the windows it waited out: the reply timeout after
// a seen echo, the echo window too when none came.
TEST_F(AttemptEventData, AnUnansweredTryTellsTheWindowsItWaited) {
    sim::PlugDevice(OutdatedDeviceForSlot(0));  // not a bridge: its three tries go unanswered
    RunUpdateAttempt();
    ASSERT_GE(Got().Unanswered.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Got().Unanswered[i].WaitedMs, 1500u) << i;
        EXPECT_EQ(Got().Unanswered[i].Why, Cause::NoReply) << i;
    }
    Got() = {};
    SimFixture::StartSim();  // the core as at program start: no listener attached
    AddAttemptListener(Listen, nullptr);
    sim::Line().Echo = false;
    PlugSilentDevice();
    RunUpdateAttempt();
    ASSERT_EQ(Got().Unanswered.size(), 5u);
    EXPECT_EQ(Got().Unanswered[0].WaitedMs, 1600u);  // echo awaited: none came
    EXPECT_EQ(Got().Unanswered[0].Why, Cause::NoEcho);
    EXPECT_EQ(Got().Unanswered[1].WaitedMs, 1500u);  // the echo-less mode awaits none
    EXPECT_EQ(Got().Unanswered[1].Why, Cause::NoReply);
}

// Each attached listener hears every event; one detached hears no more.
TEST_F(AttemptEventData, SeveralListenersEachHearEverything) {
    static int second = 0;
    second = 0;
    const AttemptListener counting = [](void*, const AttemptEvent&) { ++second; };
    ASSERT_TRUE(AddAttemptListener(counting, nullptr));
    sim::PlugDevice(OutdatedDeviceForSlot(0));
    RunUpdateAttempt();
    EXPECT_EQ(size_t(second), Got().All.size());
    RemoveAttemptListener(counting, nullptr);
    const size_t heard = Got().All.size();
    RunUpdateAttempt();
    EXPECT_EQ(size_t(second), heard);
    EXPECT_GT(Got().All.size(), heard);
}

// Every sleep the host is asked for was told just before, with its length,
// through whole updates of every kind and the worker's pauses.
TEST_F(AttemptEventData, EverySleepIsToldFirstWithItsReason) {
    static int untold = 0, told = 0;
    untold = told = 0;
    sim::SetSleepHook([](uint32_t ms) {
        const auto& all = Got().All;
        const bool ok = !all.empty() && all.back().Kind == AttemptEventKind::SleepTold && all.back().Pause.Ms == ms;
        ok ? ++told : ++untold;
        Got().All.push_back(AttemptEvent{});  // a sleep counts once
    });
    sim::Line().Echo = false;
    PlugBridgePair();
    sim::At(sim::NowMs() + 60000, [] { sim::UnplugDevices(); });
    sim::ScriptAnswers({AnswerNo});
    EXPECT_EQ(UpdateWorker(), 0u);
    EXPECT_EQ(untold, 0);
    EXPECT_GT(told, 1000);
}

// A stop that unwinds the attempt (here out of the break pulse's sleep)
// tells no end, and leaves the line out of break.
TEST_F(AttemptEventData, AStopUnwindingTheBreakPulseTellsNoEndAndEndsTheBreak) {
    struct Stop {};
    static bool thrown = false;
    thrown = false;
    const AttemptListener stopping = [](void*, const AttemptEvent& e) {
        if (!thrown && e.Kind == AttemptEventKind::SleepTold && e.Pause.Reason == SleepReason::BreakPulse) {
            thrown = true;
            throw Stop{};
        }
    };
    AddAttemptListener(stopping, nullptr);
    sim::PlugDevice(OutdatedDeviceForSlot(0));
    EXPECT_THROW(RunUpdateAttempt(), Stop);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(Got().Trace, "SA");
    EXPECT_TRUE(sim::Settings().Open);
    EXPECT_FALSE(sim::Settings().BreakOn);
    EXPECT_EQ(sim::Calls().SetBreakOn, 1u);
    EXPECT_EQ(sim::Calls().SetBreakOff, 1u);
}

// An attempt that finds no device tells its start and its end only, and a
// silent repeat is followed by the next attempt's start; the worker tells
// its own steps.
TEST_F(AttemptEventData, TheWorkerTellsItsStepsAfterTheAttempts) {
    sim::At(sim::NowMs() + 30000, [] { sim::PlugDevice(OutdatedDeviceForSlot(0)); });
    sim::At(sim::NowMs() + 200000, [] { sim::UnplugDevices(); });
    sim::ScriptAnswers({AnswerNo});
    EXPECT_EQ(UpdateWorker(), 0u);
    std::string steps;
    for (const auto& e : Got().All) {
        switch (e.Kind) {
        case AttemptEventKind::AttemptEnded: steps += "E" + std::to_string(e.End.Result) + " "; break;
        case AttemptEventKind::OutcomeShown: steps += "shown" + std::to_string(e.End.Result) + " "; break;
        case AttemptEventKind::WaitingForUnplug: steps += "waiting "; break;
        case AttemptEventKind::DeviceUnplugged: steps += "unplugged "; break;
        case AttemptEventKind::QuestionAsked: steps += "asked "; break;
        case AttemptEventKind::QuestionAnswered: steps += "answered" + std::to_string(e.Answer); break;
        default: break;
        }
    }
    EXPECT_EQ(steps, "E1 E0 shown0 waiting unplugged asked answered7");
}

}  // namespace
