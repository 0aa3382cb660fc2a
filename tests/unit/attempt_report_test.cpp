// The attempt report: which steps an update attempt tells its listener, in
// which order and with which values, for the ways an attempt goes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "outlet/attempt_report.h"
#include "sim/device_protocol.h"
#include "update_helpers.h"

namespace {

// The facts as a compact trace: S started, A adapter open, F device found,
// I identity read, B bridge mode, D<r> bridged device done, C<v> image
// chosen, R record retried, E<r> ended. Progress goes to its own list.
std::string& Trace() {
    static std::string trace;
    return trace;
}
std::vector<int>& Percents() {
    static std::vector<int> percents;
    return percents;
}

void Listen(AttemptFact fact, int value) {
    switch (fact) {
    case AttemptFact::Started: Trace() += "S"; break;
    case AttemptFact::AdapterOpen: Trace() += "A"; break;
    case AttemptFact::DeviceFound: Trace() += "F"; break;
    case AttemptFact::IdentityRead: Trace() += "I"; break;
    case AttemptFact::BridgeMode: Trace() += "B"; break;
    case AttemptFact::BridgedDone: Trace() += "D" + std::to_string(value); break;
    case AttemptFact::ImageChosen: Trace() += "C" + std::to_string(value); break;
    case AttemptFact::RecordRetried: Trace() += "R"; break;
    case AttemptFact::Progress: Percents().push_back(value); break;
    case AttemptFact::Ended: Trace() += "E" + std::to_string(value); break;
    }
}

struct Case {
    const char* Name;
    std::function<void()> Plug;
    std::string Trace;
    bool Programs;  // a whole programming run's progress is told
};

void PlugBridgePair() {
    sim::DeviceConfig unit = OutdatedDeviceForSlot(3);
    unit.BridgeUnit = true;
    sim::PlugBridgedDevices(unit, OutdatedDeviceForSlot(1));
}

// The first try of record 7 goes unanswered; its second try is.
void PlugDeviceLosingOneReply() {
    sim::PlugDevice(OutdatedDeviceForSlot(0));
    sim::SetReplyFaultHook([](const sim::RequestInfo& r) {
        sim::ReplyFault f;
        if (r.Command == devproto::CmdWrite && r.Sequence == 7 && r.Repeat == 0) f.Kind = sim::ReplyFault::Drop;
        return f;
    });
}

// The final record's first try goes unanswered.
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

const Case Cases[] = {
    {"direct", [] { sim::PlugDevice(OutdatedDeviceForSlot(0)); }, "SAFIIC0IE0", true},
    {"bridged", PlugBridgePair, "SAFIBIC1ID0IC3IE0", true},
    {"up_to_date", [] { sim::PlugDevice(DeviceForSlot(2, ImageSoftwareVersion(ShippedCatalogue[2].Image))); },
     "SAFIIC-2E122", false},
    {"unsupported",
     [] {
         sim::DeviceConfig d = OutdatedDeviceForSlot(0);
         d.HardwareId = 0x7777;
         sim::PlugDevice(d);
     },
     "SAFIIC-1E121", false},
    {"one_record_retried", PlugDeviceLosingOneReply, "SAFIIC0RIE0", true},
    {"final_record_retried", PlugDeviceLosingTheFinalReply, "SAFIIC0IRE0", true},
    {"identity_never_comes", PlugSilentDevice, "SAFE7", false},
};

struct AttemptReportTest : SimFixture, ::testing::WithParamInterface<Case> {
    void SetUp() override {
        SimFixture::SetUp();
        Trace().clear();
        Percents().clear();
        SetAttemptReporter(Listen);
        sim::SetTimeLimit(sim::NowMs() + 10 * 60 * 1000);
    }
    void TearDown() override {
        SetAttemptReporter(nullptr);
        SimFixture::TearDown();
    }
};

TEST_P(AttemptReportTest, StepsAreToldInOrder) {
    GetParam().Plug();
    RunReportedAttempt();
    EXPECT_EQ(Trace(), GetParam().Trace);
    if (GetParam().Programs) {
        // Every percentage once per programming run, from 0 up to 100.
        ASSERT_FALSE(Percents().empty());
        EXPECT_EQ(Percents().front(), 0);
        EXPECT_EQ(Percents().back(), 100);
        for (size_t i = 1; i < Percents().size(); ++i) {
            if (Percents()[i] != 0) {
                EXPECT_EQ(Percents()[i], Percents()[i - 1] + 1) << i;
            }
        }
    } else {
        EXPECT_TRUE(Percents().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Attempts, AttemptReportTest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

// An attempt that finds no device tells its start and its end only, and a
// silent repeat is followed by the next attempt's start.
struct AttemptReportRepeat : SimFixture {};

TEST_F(AttemptReportRepeat, AttemptWithoutDeviceTellsNoDetection) {
    Trace().clear();
    SetAttemptReporter(Listen);
    sim::SetTimeLimit(sim::NowMs() + 10 * 60 * 1000);
    sim::At(sim::NowMs() + 30000, [] { sim::PlugDevice(OutdatedDeviceForSlot(0)); });
    EXPECT_EQ(RunReportedAttempt(), 0);
    SetAttemptReporter(nullptr);
    EXPECT_EQ(Trace(), "SAE1SAFIIC0IE0");
}

}  // namespace
