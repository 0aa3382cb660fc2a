// The simulated line to train on, on the virtual clock: the mix's draws for
// a seed and a station, its rates as a user sets them, each drawn fault
// ending the real worker's attempt with its outcome, one seed's shift the
// same twice, and the replugging technician, who unplugs a device only once
// its attempt is over and brings the next one after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "control/attempt.h"
#include "control/core_state.h"
#include "control/worker.h"
#include "host/host.h"
#include "outlet/attempt_events.h"
#include "scenarios/mix.h"
#include "scenarios/replug.h"
#include "scenarios/scenarios.h"
#include "sim/device_protocol.h"
#include "sim/sim.h"

namespace {

std::vector<MixedDevice> Draws(uint32_t seed, int station, int count, const MixRates& rates = DefaultMixRates()) {
    sim::Reset(sim::Clock::Virtual);
    DeviceMix mix;
    StartMix(&mix, seed, station, rates);
    std::vector<MixedDevice> draws;
    for (int i = 0; i < count; ++i) draws.push_back(DrawMixedDevice(&mix));
    sim::Reset();
    return draws;
}

std::vector<MixKind> Kinds(const std::vector<MixedDevice>& draws) {
    std::vector<MixKind> kinds;
    for (const MixedDevice& d : draws) kinds.push_back(d.Kind);
    return kinds;
}

MixRates Only(MixKind kind, uint8_t percent = 100) {
    MixRates rates{};
    rates.Percent[int(kind)] = percent;
    return rates;
}

TEST(DeviceMix, ASeedAndAStationDrawTheSameDevicesEveryTimeAndOthersDrawApart) {
    const auto first = Kinds(Draws(7, 1, 300));
    EXPECT_EQ(Kinds(Draws(7, 1, 300)), first);
    EXPECT_NE(Kinds(Draws(8, 1, 300)), first);
    EXPECT_NE(Kinds(Draws(7, 2, 300)), first);
}

// The technician's pauses: within their bounds, the same for a seed and a
// station, another station's apart (so that simulated stations drift), and
// drawn apart from the faults: taking pauses changes no device drawn.
TEST(DeviceMix, EachStationKeepsAPaceOfItsOwnApartFromItsDevices) {
    auto paces = [](int station, bool withDevices) {
        sim::Reset(sim::Clock::Virtual);
        DeviceMix mix;
        StartMix(&mix, 9, station, DefaultMixRates());
        std::vector<uint32_t> pauses;
        std::vector<MixKind> kinds;
        for (int i = 0; i < 50; ++i) {
            pauses.push_back(MixPauseMs(&mix, 500, 4000));
            if (withDevices) kinds.push_back(DrawMixedDevice(&mix).Kind);
        }
        sim::Reset();
        return std::make_pair(pauses, kinds);
    };
    const auto one = paces(1, true);
    for (const uint32_t ms : one.first) {
        EXPECT_GE(ms, 500u);
        EXPECT_LE(ms, 4000u);
    }
    EXPECT_EQ(paces(1, false).first, one.first);
    EXPECT_NE(paces(2, false).first, one.first);
    EXPECT_EQ(one.second, Kinds(Draws(9, 1, 50)));
}

// The default rates, as the manual states them, over many draws of one seed:
// each fault about as often as its rate says, the rest without one.
TEST(DeviceMix, DefaultRatesAreTheDocumentedOnesAndTheDrawsFollowThem) {
    const std::vector<std::pair<std::string, int>> documented = {
        {"flaky", 10}, {"uptodate", 5}, {"unsupported", 2}, {"noidentity", 3}, {"badrecord", 3}, {"no-final-ack", 2}};
    ASSERT_EQ(MixFaultCount, int(documented.size()));
    const MixRates rates = DefaultMixRates();
    for (int i = 0; i < MixFaultCount; ++i) {
        EXPECT_EQ(MixFaults[i].Name, documented[i].first);
        EXPECT_EQ(rates.Percent[int(MixFaults[i].Kind)], documented[i].second) << documented[i].first;
    }
    constexpr int N = 20000;
    int count[MixKindCount] = {};
    for (const MixedDevice& d : Draws(1, 1, N)) ++count[int(d.Kind)];
    for (const auto& [name, percent] : documented) {
        int kind = 0;
        for (int i = 0; i < MixFaultCount; ++i)
            if (MixFaults[i].Name == name) kind = int(MixFaults[i].Kind);
        EXPECT_NEAR(count[kind] * 100.0 / N, percent, 1.0) << name;
    }
    EXPECT_NEAR(count[int(MixKind::None)] * 100.0 / N, 75, 1.5);
}

TEST(DeviceMix, RatesThatLeaveNoRoomDrawOnlyTheirFaults) {
    for (const MixedDevice& d : Draws(3, 1, 200, Only(MixKind::NoIdentity))) EXPECT_EQ(d.Kind, MixKind::NoIdentity);
    for (const MixedDevice& d : Draws(3, 1, 200, MixRates{})) EXPECT_EQ(d.Kind, MixKind::None);
    MixRates half = Only(MixKind::UpToDate, 50);
    half.Percent[int(MixKind::BadRecord)] = 50;
    int bad = 0;
    for (const MixedDevice& d : Draws(3, 1, 200, half)) {
        ASSERT_TRUE(d.Kind == MixKind::UpToDate || d.Kind == MixKind::BadRecord);
        if (d.Kind != MixKind::BadRecord) continue;
        ++bad;
        EXPECT_GE(d.RefusedRecord, 0);
        EXPECT_LT(uint32_t(d.RefusedRecord), ImageRecordCount());
    }
    EXPECT_GT(bad, 50);
    EXPECT_LT(bad, 150);
}

TEST(DeviceMix, ARatesListIsTheWholeMixAndABadOneChangesNothing) {
    MixRates rates = DefaultMixRates();
    char error[256] = "";
    ASSERT_TRUE(ParseMixRates("noidentity=20,uptodate=0,no-final-ack=80", &rates, error, sizeof error)) << error;
    EXPECT_EQ(rates.Percent[int(MixKind::NoIdentity)], 20);
    EXPECT_EQ(rates.Percent[int(MixKind::UpToDate)], 0);
    EXPECT_EQ(rates.Percent[int(MixKind::NoFinalAck)], 80);
    EXPECT_EQ(rates.Percent[int(MixKind::Flaky)], 0);  // not named: not drawn
    EXPECT_EQ(rates.Percent[int(MixKind::BadRecord)], 0);

    const struct {
        const char* Text;
        const char* Says;
    } bad[] = {
        {"", "is no FAULT=PERCENT"},
        {"none=5", "is no FAULT=PERCENT"},
        {"flaky", "is no FAULT=PERCENT"},
        {"flaky=", "from 0 to 100"},
        {"flaky=101", "from 0 to 100"},
        {"flaky=-1", "from 0 to 100"},
        {"flaky=+1", "from 0 to 100"},
        {"flaky= 5", "from 0 to 100"},
        {"flaky=5x", "from 0 to 100"},
        {"flaky=5,", "is no FAULT=PERCENT"},
        {"flaky=60,uptodate=30,badrecord=11", "add up to 101%"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.Text);
        MixRates kept = DefaultMixRates();
        error[0] = '\0';
        EXPECT_FALSE(ParseMixRates(c.Text, &kept, error, sizeof error));
        EXPECT_NE(std::string(error).find(c.Says), std::string::npos) << error;
        for (int k = 0; k < MixKindCount; ++k) EXPECT_EQ(kept.Percent[k], DefaultMixRates().Percent[k]);
    }
}

// ---- A shift on the virtual clock ------------------------------------------------

// What each attempt past detection ended with, and the device it was for.
struct Attempt {
    int Result;
    uint16_t Number2;
    uint32_t Retries;
    bool operator==(const Attempt&) const = default;
};

struct Enough {};  // thrown out of the worker once the shift has its attempts

// The real worker against the simulated line, answering every question Yes,
// with the replugging technician and the mix.
struct SimulatedShift : ::testing::Test {
    DeviceMix Mix;
    Replug Technician{};
    uint16_t NextSerial = 1;
    std::vector<Attempt> Attempts;
    Attempt Current{};
    size_t Wanted = 0;
    uint64_t LastRecordMs = 0, UnpluggedMs = 0, FoundMs = 0;
    std::vector<uint64_t> QuietBeforeUnplug, UnplugToNextDevice;

    void SetUp() override {
        sim::Reset(sim::Clock::Virtual);
        ResetCoreState();
        InstallHost(sim::VirtualHost(), sim::TheWorld());
        InstallDriver(sim::Backend(), sim::TheWorld());
        sim::ScriptAnswers(std::vector<int>(100, AnswerYes));
        sim::SetTimeLimit(sim::NowMs() + 4 * 60 * 60 * 1000);
    }
    void TearDown() override {
        RemoveAllAttemptListeners();
        CloseTheAdapter();
        sim::Reset();
    }

    static void PlugNext(void* context) {
        SimulatedShift& shift = *static_cast<SimulatedShift*>(context);
        PlugMixedDevice(&shift.Mix, DrawMixedDevice(&shift.Mix), shift.NextSerial);
        shift.NextSerial = uint16_t(shift.NextSerial + 2);
    }

    static void Hear(void* context, const AttemptEvent& e) {
        SimulatedShift& shift = *static_cast<SimulatedShift*>(context);
        const uint64_t now = sim::NowMs();
        switch (e.Kind) {
        case AttemptEventKind::DeviceFound:
            shift.Current = {};
            if (shift.UnpluggedMs) shift.UnplugToNextDevice.push_back(now - shift.UnpluggedMs);
            break;
        case AttemptEventKind::IdentityRead:
            shift.Current.Number2 = e.Identity.Number2;
            break;
        case AttemptEventKind::RecordSent:
        case AttemptEventKind::TryUnanswered:
        case AttemptEventKind::RecordRetried:
            shift.LastRecordMs = now;
            if (e.Kind == AttemptEventKind::RecordRetried) ++shift.Current.Retries;
            break;
        case AttemptEventKind::AttemptEnded:
            if (e.End.Result == OutcomeCode(AttemptResult::AttemptRepeat)) break;
            shift.Current.Result = e.End.Result;
            shift.LastRecordMs = now;
            shift.Attempts.push_back(shift.Current);
            break;
        case AttemptEventKind::DeviceUnplugged:
            shift.UnpluggedMs = now;
            shift.QuietBeforeUnplug.push_back(now - shift.LastRecordMs);
            if (shift.Attempts.size() >= shift.Wanted) throw Enough{};
            break;
        default:
            break;
        }
    }

    // The mix, the technician and the first device on the line, for a
    // shift of `attempts` attempts past detection.
    void StartShift(uint32_t seed, const MixRates& rates, size_t attempts, uint32_t replugAfterMs) {
        Wanted = attempts;
        StartMix(&Mix, seed, 1, rates);
        Technician = {replugAfterMs, PlugNext, this};
        StartReplug(&Technician);
        AddAttemptListener(Hear, this);
        PlugNext(this);
    }
    // Runs the worker until the shift has its attempts and their devices
    // are unplugged.
    void RunShift(uint32_t seed, const MixRates& rates, size_t attempts, uint32_t replugAfterMs = ReplugShortestMs) {
        StartShift(seed, rates, attempts, replugAfterMs);
        WorkShift();
    }
    void WorkShift() {
        try {
            UpdateWorker();
            FAIL() << "the worker ended of itself";
        } catch (const Enough&) {
        } catch (const sim::TimeLimitReached&) {
            FAIL() << "the shift did not get its attempts: " << Attempts.size();
        }
    }
};

int OutcomeOf(MixKind kind) {
    switch (kind) {
    case MixKind::None:
    case MixKind::Flaky: return OutcomeCode(AttemptResult::AttemptDone);
    case MixKind::UpToDate: return OutcomeCode(AttemptResult::DeviceAlreadyUpToDate);
    case MixKind::Unsupported: return OutcomeCode(AttemptResult::NoImageForDevice);
    case MixKind::NoIdentity: return OutcomeCode(AttemptResult::DeviceIdentityNotRead);
    case MixKind::BadRecord: return OutcomeCode(AttemptResult::FirmwareRecordRefused);
    case MixKind::NoFinalAck: return OutcomeCode(AttemptResult::FinalRecordUnacknowledged);
    }
    return -1;
}

struct KindCase {
    MixKind Kind;
    bool Retries;  // records were sent again on the way
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << MixKindName(c.Kind); }

class EveryDeviceOfAKind : public SimulatedShift, public ::testing::WithParamInterface<KindCase> {};

// Three devices in a row, each of the kind, each a new one (numbered on by two).
TEST_P(EveryDeviceOfAKind, EndsItsAttemptWithTheKindsOutcome) {
    const KindCase& c = GetParam();
    RunShift(5, c.Kind == MixKind::None ? MixRates{} : Only(c.Kind), 3);
    ASSERT_EQ(Attempts.size(), 3u);
    for (size_t i = 0; i < Attempts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Attempts[i].Result, OutcomeOf(c.Kind));
        if (c.Kind != MixKind::NoIdentity) {
            EXPECT_EQ(Attempts[i].Number2, 1 + 2 * i);
        }
        EXPECT_EQ(Attempts[i].Retries > 0, c.Retries) << Attempts[i].Retries;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryDeviceOfAKind,
                         ::testing::Values(KindCase{MixKind::None, false}, KindCase{MixKind::Flaky, true},
                                           KindCase{MixKind::UpToDate, false}, KindCase{MixKind::Unsupported, false},
                                           KindCase{MixKind::NoIdentity, false}, KindCase{MixKind::BadRecord, true},
                                           KindCase{MixKind::NoFinalAck, true}),
                         [](const auto& info) {
                             std::string name = MixKindName(info.param.Kind);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// Rates high enough that a short shift meets every kind.
MixRates Busy() {
    MixRates rates{};
    for (const MixFault& f : MixFaults) rates.Percent[int(f.Kind)] = 14;
    return rates;
}

TEST_F(SimulatedShift, ASeedShowsTheSameShiftTwiceAndEachDeviceAsItWasDrawn) {
    constexpr size_t N = 14;
    RunShift(11, Busy(), N);
    const std::vector<Attempt> first = Attempts;
    std::vector<int> drawn;
    for (const MixedDevice& d : Draws(11, 1, int(N), Busy())) drawn.push_back(OutcomeOf(d.Kind));
    std::vector<int> seen;
    for (const Attempt& a : first) seen.push_back(a.Result);
    EXPECT_EQ(seen, drawn);
    EXPECT_GE(std::set<int>(seen.begin(), seen.end()).size(), 4u);

    // The same shift again from the start, with `seed`.
    auto again = [this](uint32_t seed) {
        TearDown();
        SetUp();
        Attempts.clear();
        NextSerial = 1;
        RunShift(seed, Busy(), N);
        return Attempts;
    };
    EXPECT_EQ(again(11), first);
    EXPECT_NE(again(12), first);
}

// The device goes only after the quiet it was given, never in the middle of
// its attempt, and the next one comes after the program saw it gone.
TEST_F(SimulatedShift, TheDeviceGoesAfterItsQuietAndTheNextComesAfterIt) {
    constexpr uint32_t After = 8000;
    RunShift(2, MixRates{}, 2, After);
    ASSERT_EQ(Attempts.size(), 2u);
    for (const Attempt& a : Attempts) EXPECT_EQ(a.Result, 0);
    ASSERT_EQ(QuietBeforeUnplug.size(), 2u);
    for (const uint64_t quiet : QuietBeforeUnplug) {
        EXPECT_GE(quiet, After);
        EXPECT_LE(quiet, After + 500);  // the unplug wait's probes see it at once
    }
    ASSERT_EQ(UnplugToNextDevice.size(), 1u);
    EXPECT_GE(UnplugToNextDevice[0], ReplugNextDeviceMs - 500);
    EXPECT_LE(UnplugToNextDevice[0], ReplugNextDeviceMs + 3000);
}

// The widest gap between two requests of one attempt: the slow record's
// reply lost, its timeout and the pause after it. The shortest quiet the
// technician takes outlasts it, so the device is updated, not pulled.
TEST_F(SimulatedShift, TheShortestQuietOutlastsTheSlowRecordsLostReply) {
    StartShift(1, MixRates{}, 1, ReplugShortestMs);
    sim::SetReplyFaultHook([](const sim::RequestInfo& request) {
        sim::ReplyFault fault;
        if (request.Command == devproto::CmdErase && request.Repeat == 0) fault.Kind = sim::ReplyFault::Drop;
        return fault;
    });
    WorkShift();
    ASSERT_EQ(Attempts.size(), 1u);
    EXPECT_EQ(Attempts[0].Result, 0);
    EXPECT_GE(Attempts[0].Retries, 1u);
    EXPECT_EQ(sim::Device().Commits, 1u);
}

}  // namespace
