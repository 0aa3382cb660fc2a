// Pulling the device during each record of a shipped image, and the adapter
// at each stage of an attempt, with the worker running: the failure is
// reported as the program reports it, the worker waits for the unplug, the
// next attempt programs the device from its first record, and the device
// never commits an image with a missing or damaged record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>

#include "control/worker.h"
#include "fault_helpers.h"
#include "fixture.h"
#include "link/adapter.h"
#include "update_helpers.h"
#include "link/link_state.h"
#include "protocol/protocol_state.h"

namespace {

using faults::Joined;

constexpr int Slot = 0;
constexpr uint64_t ReplugAfterMs = 1500;    // the technician's pause before plugging back
constexpr uint64_t UnplugWhenDoneMs = 500;  // after "Disconnect device please."
const char* const ErrorText = "Update error. Try again please.";

const std::vector<faults::WalkedRecord>& Records() {
    static const std::vector<faults::WalkedRecord> records = faults::SentRecords(ShippedCatalogue[Slot]);
    return records;
}
const std::vector<std::vector<uint8_t>>& Bodies() {
    static const std::vector<std::vector<uint8_t>> bodies = faults::ImageBodies(ShippedCatalogue[Slot]);
    return bodies;
}
uint16_t ShippedVersion() { return ImageSoftwareVersion(ShippedCatalogue[Slot].Image); }

const std::vector<std::string> AdapterAndDetection = {"<clear>", "USB adapter o.k.", "Device searching...",
                                                      "Device detected."};

// A whole update of `device` as the worker shows it, from the cleared pane
// to the request to disconnect.
std::vector<std::string> UpdateDone(const sim::DeviceConfig& device) {
    return Joined(AdapterAndDetection, {faults::IdLine(device), faults::SelectedLine(Slot), "", faults::IdLine(device),
                                        "", "Update done o.k.", "Disconnect device please."});
}

size_t ProbesBetween(uint64_t fromMs, uint64_t toMs) {
    size_t n = 0;
    for (const sim::WriteSeen& w : sim::Writes()) n += w.Probe && w.AtMs >= fromMs && w.AtMs < toMs;
    return n;
}

// The record commands written before `toMs`, as a trace.
std::string RecordTrace(uint64_t toMs) {
    std::string trace;
    for (const sim::WriteSeen& w : sim::Writes())
        if (!w.Probe && w.AtMs < toMs && faults::IsRecordCommand(w.Command)) trace += char(w.Command);
    return trace;
}

// The flash as the device holds it at a moment.
struct Flash {
    uint32_t Commits = 99;
    std::vector<std::vector<uint8_t>> Committed;
    uint16_t Version = 0;
    bool Taken = false;
};
Flash FlashNow() {
    return {sim::Device().Commits, sim::Device().Committed, sim::Device().SoftwareVersion, true};
}

struct FaultSweep : SimFixture {
    std::shared_ptr<std::vector<faults::ReceivedRecord>> received =
        std::make_shared<std::vector<faults::ReceivedRecord>>();

    void SetUp() override {
        SimFixture::SetUp();
        sim::SetTimeLimit(sim::NowMs() + 60 * 60 * 1000);  // a worker that never ends fails the test
        ASSERT_EQ(Records().size(), 41u);
        ASSERT_EQ(Records().back().Type, FinalFrameRecord);
    }
    void TearDown() override {
        faults::StopListening();
        SimFixture::TearDown();
    }
    // Logs every record the device takes whole, then hands the request on.
    void HookRequests(std::function<void(const sim::RequestInfo&)> also) {
        auto log = received;
        sim::SetRequestHook([log, also](const sim::RequestInfo& r) {
            if (r.Device == 0 && faults::IsRecordCommand(r.Command))
                log->push_back({r.Device, r.Command, r.Sequence, r.AtMs});
            if (also) also(r);
        });
    }
    static bool RunWorker(uint32_t* result) {
        try {
            *result = UpdateWorker();
            return true;
        } catch (const sim::TimeLimitReached&) {
            return false;
        }
    }
    // The device holds the whole shipped image, committed once.
    static void ExpectWholeImageCommitted(const Flash& flash) {
        EXPECT_EQ(flash.Commits, 1u);
        EXPECT_EQ(flash.Version, ShippedVersion());
        ASSERT_EQ(flash.Committed.size(), Bodies().size());
        for (size_t k = 0; k < Bodies().size(); ++k) EXPECT_EQ(flash.Committed[k], Bodies()[k]) << "record " << k;
    }
    static void ExpectNothingCommitted(const Flash& flash, uint16_t version) {
        ASSERT_TRUE(flash.Taken);
        EXPECT_EQ(flash.Commits, 0u);
        EXPECT_TRUE(flash.Committed.empty());
        EXPECT_EQ(flash.Version, version);
    }
};

// ---- The device pulled during a record ---------------------------------------

enum class LineKind {
    Echo,                // the line echoes; the echo stays when the device goes
    EchoGoesWithDevice,  // the echo comes from the device's side and goes with it
    NoEcho,
};
enum class Moment {
    OnTheWire,    // half of the record has gone out
    BeforeReply,  // the device has the whole record and has not answered yet
};

// How the attempt whose device was pulled ends.
enum class Ending {
    RecordFailed,  // five tries, "Error_flash_prog_1 !!!" (201), the worker's error text
    FinalFailed,   // five tries of the final record without a reply (2), the error text
    SilentRepeat,  // five tries of the final record without an echo (1): no text, at once again
};

struct ExpectedEnding {
    bool FinalRecord;
    LineKind Line;
    Ending End;
};
// A data record that is never acknowledged always ends programming. The
// final record's last try decides the attempt's result: with the line's own
// echo it is "echo, no reply" (2), as on an echo-less line; when the echo
// went with the device, the tries after the first see no echo (1). (The
// first try still gets the whole echo of the record it was sending.)
const ExpectedEnding Endings[] = {
    {false, LineKind::Echo, Ending::RecordFailed},
    {false, LineKind::EchoGoesWithDevice, Ending::RecordFailed},
    {false, LineKind::NoEcho, Ending::RecordFailed},
    {true, LineKind::Echo, Ending::FinalFailed},
    {true, LineKind::EchoGoesWithDevice, Ending::SilentRepeat},
    {true, LineKind::NoEcho, Ending::FinalFailed},
};
Ending EndingFor(bool finalRecord, LineKind line) {
    for (const ExpectedEnding& e : Endings)
        if (e.FinalRecord == finalRecord && e.Line == line) return e.End;
    ADD_FAILURE() << "no ending for this case";
    return Ending::RecordFailed;
}

struct DevicePullCase {
    size_t Record;  // position among the records sent (the final record last)
    LineKind Line;
    Moment When;
};

std::string LineName(LineKind line) {
    switch (line) {
        case LineKind::Echo: return "Echo";
        case LineKind::EchoGoesWithDevice: return "EchoGoesWithDevice";
        case LineKind::NoEcho: return "NoEcho";
    }
    return "?";
}

// Every record on an echoing and on an echo-less line, pulled on the wire;
// the other line kind and moment for the first, a middle, the slow and the
// final record.
std::vector<DevicePullCase> DevicePullCases() {
    std::vector<DevicePullCase> cases;
    const size_t n = faults::SentRecords(ShippedCatalogue[Slot]).size();
    for (size_t r = 0; r < n; ++r)
        for (LineKind line : {LineKind::Echo, LineKind::NoEcho}) cases.push_back({r, line, Moment::OnTheWire});
    for (size_t r : {size_t(0), n / 2, n - 2, n - 1}) {
        cases.push_back({r, LineKind::EchoGoesWithDevice, Moment::OnTheWire});
        for (LineKind line : {LineKind::Echo, LineKind::EchoGoesWithDevice, LineKind::NoEcho})
            cases.push_back({r, line, Moment::BeforeReply});
    }
    return cases;
}

std::string DevicePullName(const DevicePullCase& c) {
    char name[80];
    std::snprintf(name, sizeof name, "Record%02zu_%s_%s", c.Record, LineName(c.Line).c_str(),
                  c.When == Moment::OnTheWire ? "OnTheWire" : "BeforeReply");
    return name;
}
void PrintTo(const DevicePullCase& c, std::ostream* os) { *os << DevicePullName(c); }

class DevicePulledDuringRecord : public FaultSweep, public ::testing::WithParamInterface<DevicePullCase> {};

TEST_P(DevicePulledDuringRecord, FailsThenProgramsTheWholeImageFromTheFirstRecord) {
    const DevicePullCase c = GetParam();
    const faults::WalkedRecord& target = Records()[c.Record];
    const bool isFinal = target.Type == FinalFrameRecord;
    const Ending ending = EndingFor(isFinal, c.Line);
    const bool echoGoes = c.Line == LineKind::EchoGoesWithDevice;

    sim::Line().Echo = c.Line != LineKind::NoEcho;
    const sim::DeviceConfig device = OutdatedDeviceForSlot(Slot);
    sim::PlugDevice(device);

    struct Story {
        uint64_t PulledAt = 0, ReplugAt = 0;
        sim::WriteSeen Target{};
        bool TargetSeen = false;
        int Searches = 0;
        Flash AtReplug;
    };
    auto story = std::make_shared<Story>();
    auto pull = [story, echoGoes] {
        if (story->PulledAt) return;
        story->PulledAt = sim::NowMs();
        sim::UnplugDevices();
        if (echoGoes) sim::Line().Echo = false;
    };
    if (c.When == Moment::OnTheWire) {
        // The write of this record has started: half of its bytes later the device goes.
        faults::WatchWrites([](const sim::WriteSeen& w) { return !w.Probe && faults::IsRecordCommand(w.Command); },
                            c.Record, [story, pull](const sim::WriteSeen& w) {
                                story->Target = w;
                                story->TargetSeen = true;
                                sim::At(w.AtMs + std::max<uint64_t>(1, faults::WireMs(w.Length) / 2), pull);
                            });
        HookRequests(nullptr);
    } else {
        const uint16_t sequence = target.Sequence();
        const uint8_t command = target.Command();
        HookRequests([sequence, command, pull](const sim::RequestInfo& r) {
            if (r.Command == command && r.Sequence == sequence) pull();
        });
    }
    // Back on the line once the next attempt is searching for it; taken away
    // when the pane asks for it.
    faults::ListenToPane([story, echoGoes](const std::string& text) {
        if (text == "Device searching..." && ++story->Searches == 2)
            sim::At(sim::NowMs() + ReplugAfterMs, [story, echoGoes] {
                story->AtReplug = FlashNow();
                story->ReplugAt = sim::NowMs();
                if (echoGoes) sim::Line().Echo = true;
                sim::ReplugDevices();
            });
        if (text == "Disconnect device please.")
            sim::At(sim::NowMs() + UnplugWhenDoneMs, [] { sim::UnplugDevices(); });
    });
    uint32_t result = 99;

    ASSERT_TRUE(RunWorker(&result));

    EXPECT_EQ(result, 0u);
    ASSERT_NE(story->PulledAt, 0u);
    ASSERT_NE(story->ReplugAt, 0u);
    if (c.When == Moment::OnTheWire) {
        // A real mid-record pull: after the write began, before its last byte left.
        ASSERT_TRUE(story->TargetSeen);
        EXPECT_EQ(story->Target.Length, target.Payload.size());
        EXPECT_GT(story->PulledAt, story->Target.AtMs);
        EXPECT_LT(story->PulledAt, story->Target.AtMs + faults::WireMs(story->Target.Length));
    }

    // What the first attempt's device received, and what the second one's.
    const size_t before = c.When == Moment::OnTheWire ? c.Record : c.Record + 1;
    EXPECT_EQ(faults::SequencesBetween(*received, 0, story->ReplugAt), faults::SequencesOf(Records(), before));
    EXPECT_EQ(faults::SequencesBetween(*received, story->ReplugAt), faults::SequencesOf(Records(), Records().size()));

    // The pulled record's five tries, after the records before it once each.
    std::string records;
    for (size_t k = 0; k < c.Record; ++k) records += char(Records()[k].Command());
    records += std::string(5, char(target.Command()));
    EXPECT_EQ(RecordTrace(story->ReplugAt), records);

    const auto lines = AppendedLines();
    std::vector<std::string> first = Joined(AdapterAndDetection, {faults::IdLine(device), faults::SelectedLine(Slot), ""});
    if (ending == Ending::RecordFailed) first = Joined(first, {"Error_flash_prog_1 !!!", ErrorText});
    if (ending == Ending::FinalFailed) first = Joined(first, {faults::IdLine(device), ErrorText});
    if (ending == Ending::SilentRepeat) first = Joined(first, {faults::IdLine(device)});
    EXPECT_EQ(lines, Joined(first, UpdateDone(device)));

    // After the error text: at least 2 s, then the unplug wait's three
    // unanswered probes, then the next attempt. A silent repeat starts again
    // at once, with no wait for the unplug.
    const uint64_t errorAt = ShownAt(ErrorText);
    const uint64_t secondAttemptAt = ShownAt("<clear>", story->PulledAt);
    ASSERT_NE(secondAttemptAt, UINT64_MAX);
    if (ending == Ending::SilentRepeat) {
        EXPECT_EQ(errorAt, UINT64_MAX);
        EXPECT_EQ(ProbesBetween(story->PulledAt, secondAttemptAt), 0u);
    } else {
        ASSERT_NE(errorAt, UINT64_MAX);
        EXPECT_GE(secondAttemptAt - errorAt, AfterErrorPauseMs);
        EXPECT_EQ(ProbesBetween(errorAt, secondAttemptAt), 3u);
    }

    ExpectNothingCommitted(story->AtReplug, device.SoftwareVersion);
    ExpectWholeImageCommitted(FlashNow());
    ASSERT_EQ(sim::Boxes().size(), 1u);
    EXPECT_EQ(sim::Boxes()[0].Text, "Update another device?");
    EXPECT_EQ(sim::ExitCommandsPosted(), 1u);
}

INSTANTIATE_TEST_SUITE_P(FaultSweep, DevicePulledDuringRecord, ::testing::ValuesIn(DevicePullCases()),
                         [](const auto& info) { return DevicePullName(info.param); });

// ---- The adapter pulled at each stage --------------------------------------

enum class Stage {
    AdapterWait,     // the quiet poll has just found it, before the open that follows
    LineSetup,       // just opened, before the latency timer is set
    Detection,       // the first probe of the search has reached the device
    Identity,        // the first identity request has reached the device
    Bridge,          // the first bridge request has reached the device
    Programming,     // half of the 21st record has gone out
    FinalRecord,     // half of the final record has gone out
    DisconnectWait,  // a second into the wait after "Update done o.k.", the device with it
};

struct AdapterPullCase {
    const char* Name;
    Stage When;
    LineKind Line;
    // What the pane shows from the start until the adapter is missed
    // (ID and SEL stand for the identity line and the selected image).
    std::vector<std::string> Before;
};

const std::vector<std::string> AdapterMissing = {"<clear>", "USB adapter connection - Failed",
                                                 "Insert USB adapter please."};

std::vector<AdapterPullCase> AdapterPullCases() {
    const std::vector<std::string> detected = AdapterAndDetection;
    std::vector<AdapterPullCase> cases;
    for (LineKind line : {LineKind::Echo, LineKind::NoEcho}) {
        const bool echo = line == LineKind::Echo;
        cases.push_back({"AdapterWait", Stage::AdapterWait, line, Joined(AdapterMissing, {"USB adapter o.k."})});
        cases.push_back({"LineSetup", Stage::LineSetup, line,
                         {"<clear>", "USB adapter o.k.", "\r\n FT_SetLatencyTimer Failed", "\r\n FT_SetChars Failed",
                          "Device searching...", "Device not detected."}});
        cases.push_back({"Detection", Stage::Detection, line,
                         {"<clear>", "USB adapter o.k.", "Device searching...", "Device not detected."}});
        cases.push_back({"Identity", Stage::Identity, line, Joined(detected, {"Error_GetDeviceInfo !!!", ErrorText})});
        cases.push_back(
            {"Bridge", Stage::Bridge, line, Joined(detected, {"ID", "Error_GetDeviceInfo !!!", ErrorText})});
        cases.push_back({"Programming", Stage::Programming, line,
                         Joined(detected, {"ID", "SEL", "", "Error_flash_prog_1 !!!", ErrorText})});
        // On the echoing line the exchange waits for an echo that a dead
        // adapter never brings: five tries without one, a silent repeat (1).
        // On the echo-less line it waits for a reply only: five tries
        // without one, a failure (2).
        cases.push_back({"FinalRecord", Stage::FinalRecord, line,
                         echo ? Joined(detected, {"ID", "SEL", "", "ID"})
                              : Joined(detected, {"ID", "SEL", "", "ID", ErrorText})});
        cases.push_back({"DisconnectWait", Stage::DisconnectWait, line,
                         Joined(detected, {"ID", "SEL", "", "ID", "", "Update done o.k.", "Disconnect device please."})});
    }
    return cases;
}

void PrintTo(const AdapterPullCase& c, std::ostream* os) { *os << c.Name << " on the " << LineName(c.Line) << " line"; }

class AdapterPulledAtStage : public FaultSweep, public ::testing::WithParamInterface<AdapterPullCase> {};

TEST_P(AdapterPulledAtStage, NextAttemptOpensItAfreshAndUpdates) {
    const AdapterPullCase& c = GetParam();
    sim::Line().Echo = c.Line == LineKind::Echo;
    const sim::DeviceConfig device = OutdatedDeviceForSlot(Slot);
    sim::DeviceConfig nextDevice = device;  // the one plugged in after the disconnect wait
    nextDevice.Number1 = 2;
    sim::PlugDevice(device);
    if (c.When == Stage::AdapterWait) {
        sim::Adapter().Present = false;
        sim::At(sim::NowMs() + 3000, [] { sim::PlugAdapter(); });
    }
    if (c.When == Stage::DisconnectWait) sim::ScriptAnswers({AnswerYes});

    struct Story {
        uint64_t PulledAt = 0, ReplugAt = 0;
        bool Missed = false;   // "Insert USB adapter please." after the pull
        int Disconnects = 0;
        Flash AtPull, AtReplug;
        sim::AdapterSettings AtDone;
    };
    auto story = std::make_shared<Story>();
    const Stage stage = c.When;
    auto pull = [story, stage] {
        if (story->PulledAt) return;
        story->PulledAt = sim::NowMs();
        story->AtPull = FlashNow();
        sim::PullAdapter();
        if (stage == Stage::DisconnectWait) sim::UnplugDevices();
    };

    HookRequests([stage, pull](const sim::RequestInfo& r) {
        if ((stage == Stage::Detection && r.Command == 0x3A) || (stage == Stage::Identity && r.Command == InfoCommand()) ||
            (stage == Stage::Bridge && r.Command == BridgeCommand()))
            pull();
    });
    if (stage == Stage::Programming || stage == Stage::FinalRecord) {
        const size_t index = stage == Stage::Programming ? 20 : 0;
        const uint8_t command = stage == Stage::Programming ? 0 : uint8_t(devproto::CmdFinal);
        faults::WatchWrites(
            [command](const sim::WriteSeen& w) {
                return !w.Probe && (command ? w.Command == command : faults::IsRecordCommand(w.Command));
            },
            index,
            [pull](const sim::WriteSeen& w) {
                sim::At(w.AtMs + std::max<uint64_t>(1, faults::WireMs(w.Length) / 2), pull);
            });
    }
    faults::ListenToPane([story, stage, pull, nextDevice](const std::string& text) {
        if (text == "USB adapter o.k." && (stage == Stage::AdapterWait || stage == Stage::LineSetup)) pull();
        if (text == "Insert USB adapter please." && story->PulledAt && !story->Missed) {
            story->Missed = true;
            sim::At(sim::NowMs() + ReplugAfterMs, [story, stage, nextDevice] {
                story->AtReplug = FlashNow();
                story->ReplugAt = sim::NowMs();
                if (stage == Stage::DisconnectWait) sim::PlugDevice(nextDevice);
                sim::PlugAdapter();
            });
        }
        if (text == "Update done o.k." && story->ReplugAt) story->AtDone = sim::Settings();
        if (text == "Disconnect device please." && ++story->Disconnects == 1 && stage == Stage::DisconnectWait)
            sim::At(sim::NowMs() + 1000, pull);
        else if (text == "Disconnect device please.")
            sim::At(sim::NowMs() + UnplugWhenDoneMs, [] { sim::UnplugDevices(); });
    });
    uint32_t result = 99;

    ASSERT_TRUE(RunWorker(&result));

    EXPECT_EQ(result, 0u);
    ASSERT_NE(story->PulledAt, 0u);
    ASSERT_NE(story->ReplugAt, 0u);

    std::vector<std::string> expected;
    for (const std::string& s : c.Before)
        expected.push_back(s == "ID" ? faults::IdLine(device) : s == "SEL" ? faults::SelectedLine(Slot) : s);
    const sim::DeviceConfig& updated = stage == Stage::DisconnectWait ? nextDevice : device;
    expected = Joined(expected, Joined(AdapterMissing, {"USB adapter o.k."}));
    expected = Joined(expected, UpdateDone(updated));
    EXPECT_EQ(AppendedLines(), expected);

    // The update after the replug ran on a handle opened and set up afresh,
    // and sent the whole image from its first record.
    EXPECT_TRUE(story->AtDone.Open);
    EXPECT_EQ(story->AtDone.BaudRate, 38400u);
    EXPECT_EQ(story->AtDone.LatencyMs, 4);
    EXPECT_TRUE(story->AtDone.EventCharEnabled);
    EXPECT_EQ(faults::SequencesBetween(*received, story->ReplugAt), faults::SequencesOf(Records(), Records().size()));
    EXPECT_EQ(Link.AdapterHandle, nullptr);

    // After an error text: the pause, then the unplug wait, which a dead
    // adapter ends after three probes.
    const uint64_t errorAt = ShownAt(ErrorText);
    if (errorAt != UINT64_MAX && errorAt < story->ReplugAt) {
        const uint64_t nextAttempt = ShownAt("<clear>", errorAt);
        ASSERT_NE(nextAttempt, UINT64_MAX);
        EXPECT_GE(nextAttempt - errorAt, AfterErrorPauseMs);
    }

    if (stage == Stage::DisconnectWait) {
        ExpectWholeImageCommitted(story->AtPull);
        // The dead adapter ended the wait: the question came after the pull.
        ASSERT_EQ(sim::Boxes().size(), 2u);
        EXPECT_GE(sim::Boxes()[0].AtMs, story->PulledAt);
        EXPECT_EQ(sim::Boxes()[0].Answer, AnswerYes);
    } else {
        ExpectNothingCommitted(story->AtReplug, device.SoftwareVersion);
        ASSERT_EQ(sim::Boxes().size(), 1u);
    }
    EXPECT_EQ(sim::Boxes().back().Answer, AnswerNo);
    ExpectWholeImageCommitted(FlashNow());
}

INSTANTIATE_TEST_SUITE_P(FaultSweep, AdapterPulledAtStage, ::testing::ValuesIn(AdapterPullCases()),
                         [](const auto& info) {
                             return std::string(info.param.Name) + "_" + LineName(info.param.Line);
                         });

// The adapter goes once the device has the whole final record: the device
// commits, its answer is lost. The program never reports the update done;
// with the adapter back, the device reports the image's version.
TEST_F(FaultSweep, AdapterPulledAfterTheDeviceTookTheFinalRecordLeavesTheWholeImage) {
    const sim::DeviceConfig device = OutdatedDeviceForSlot(Slot);
    sim::PlugDevice(device);
    auto pulledAt = std::make_shared<uint64_t>(0);
    HookRequests([pulledAt](const sim::RequestInfo& r) {
        if (r.Command == devproto::CmdFinal && !*pulledAt) {
            *pulledAt = sim::NowMs();
            sim::PullAdapter();
        }
    });
    faults::ListenToPane([](const std::string& text) {
        if (text == "Insert USB adapter please.") sim::At(sim::NowMs() + ReplugAfterMs, [] { sim::PlugAdapter(); });
    });

    // The echo of the final record dies with the adapter: a silent repeat,
    // then the device is up to date.
    EXPECT_EQ(OutcomeCode(RunReportedAttempt()), 122);

    ASSERT_NE(*pulledAt, 0u);
    const std::vector<std::string> upToDate = {faults::IdLine(DeviceForSlot(Slot, ShippedVersion())),
                                               faults::SelectedLine(Slot), "Device is up to date", ErrorText};
    EXPECT_EQ(AppendedLines(),
              Joined(Joined(AdapterAndDetection, {faults::IdLine(device), faults::SelectedLine(Slot), "",
                                                  faults::IdLine(device)}),
                     Joined(Joined(AdapterMissing, {"USB adapter o.k."}), Joined(AdapterAndDetection, upToDate))));
    ExpectWholeImageCommitted(FlashNow());
}

}  // namespace
