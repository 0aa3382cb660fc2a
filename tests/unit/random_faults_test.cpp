// Whole updates under seeded, randomly drawn line faults: noise, lost and
// late replies, damaged frames, other command bytes and reply codes,
// duplicated replies, cut and garbled echoes, failed writes. Every attempt
// ends with one of its defined results and the texts that go with it, the
// device never commits a bad image, and a clean attempt afterwards finishes
// the update. ZEPRAN_FAULT_SEED=n runs seed n alone; ZEPRAN_FAULT_RUNS=n runs
// seeds 1 to n.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "control/attempt.h"
#include "fault_helpers.h"
#include "fixture.h"
#include "update_helpers.h"

namespace {

const char* KindName(FaultKind k) {
    switch (k) {
        case sim::ReplyFault::None: return "none";
        case sim::ReplyFault::Drop: return "drop";
        case sim::ReplyFault::OtherCommand: return "other-command";
        case sim::ReplyFault::BadCrc: return "bad-crc";
        case sim::ReplyFault::WrongLength: return "wrong-length";
        case sim::ReplyFault::WrongCode: return "wrong-code";
        case sim::ReplyFault::Late: return "late";
        case sim::ReplyFault::Duplicate: return "duplicate";
        case sim::ReplyFault::NoiseBefore: return "noise-before";
        case sim::ReplyFault::LoseByte: return "lose-byte";
    }
    return "?";
}

constexpr uint32_t DefaultRuns = 100;
constexpr int FaultyAttempts = 3;
constexpr uint8_t ProbeCommand = 0x3A;

// One seed's fault schedule: drawn request by request from the generator,
// so the same seed gives the same faults at the same requests.
struct Schedule {
    std::mt19937 Random;
    bool Echo = true;
    int Slot = 0;
    double ReplyRate = 0, ProbeRate = 0, EchoRate = 0, NoiseRate = 0, WriteFailRate = 0,
           CorruptRate = 0;
    // Some schedules spoil the replies to one request most of the time,
    // with a fault that no exchange gets past: the probes, the identity,
    // the records or the final record.
    uint8_t Focus = 0;
    double FocusRate = 0;
    FaultKind FocusKind = sim::ReplyFault::None;
    std::vector<FaultKind> Kinds;
    bool Quiet = false;            // faults off for the clean attempt
    std::vector<std::string> Log;  // what was done, for the report of a failing seed
    uint32_t Applied = 0;

    explicit Schedule(uint32_t seed) : Random(seed) {
        Echo = Chance(0.5);
        Slot = int(Below(6));
        const double rates[] = {0.02, 0.08, 0.2, 0.45, 0.8};
        ReplyRate = rates[Below(5)];
        ProbeRate = Chance(0.5) ? ReplyRate / 4 : 0;
        EchoRate = Chance(0.5) ? ReplyRate / 2 : 0;
        NoiseRate = Chance(0.5) ? ReplyRate / 2 : 0;
        WriteFailRate = Chance(0.3) ? ReplyRate / 8 : 0;
        CorruptRate = Chance(0.4) ? ReplyRate / 4 : 0;
        const FaultKind all[] = {sim::ReplyFault::Drop,      sim::ReplyFault::OtherCommand, sim::ReplyFault::BadCrc,
                                 sim::ReplyFault::WrongLength, sim::ReplyFault::WrongCode, sim::ReplyFault::Late,
                                 sim::ReplyFault::Duplicate, sim::ReplyFault::NoiseBefore,
                                 sim::ReplyFault::LoseByte};
        for (FaultKind k : all)
            if (Chance(0.6)) Kinds.push_back(k);
        if (Kinds.empty()) Kinds.push_back(all[Below(9)]);
        if (Chance(0.4)) {
            const uint8_t focus[] = {ProbeCommand, devproto::CmdIdentity, devproto::CmdWrite, devproto::CmdErase,
                                     devproto::CmdFinal};
            Focus = focus[Below(5)];
            const FaultKind hard[] = {sim::ReplyFault::Drop, sim::ReplyFault::OtherCommand, sim::ReplyFault::BadCrc,
                                      sim::ReplyFault::WrongLength, sim::ReplyFault::WrongCode};
            // A detection window sends hundreds of probes and needs four answers.
            FocusKind = hard[Below(Focus == ProbeCommand ? 2 : 5)];
            FocusRate = Focus == ProbeCommand ? 0.997 : Chance(0.5) ? 0.7 : 0.95;
        }
    }

    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(Random); }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(Random) < p; }

    // Stray bytes, often the ones that start or name a frame.
    std::vector<uint8_t> Noise(uint8_t command) {
        std::vector<uint8_t> bytes(1 + Below(16));
        const uint8_t nasty[] = {0xAD, 0xAC, command, 'R', ProbeCommand};
        for (uint8_t& b : bytes) b = Chance(0.3) ? nasty[Below(5)] : uint8_t(Below(256));
        return bytes;
    }

    void Note(const sim::RequestInfo& r, const std::string& what) {
        std::ostringstream s;
        s << r.AtMs << "ms " << (r.Command == ProbeCommand ? std::string("probe") : std::string(1, char(r.Command)))
          << (r.Command == ProbeCommand ? "" : "#" + std::to_string(r.Sequence)) << ": " << what;
        Log.push_back(s.str());
        ++Applied;
    }

    // How the reply to this request goes wrong, and what the line does to
    // the next writes.
    sim::ReplyFault Draw(const sim::RequestInfo& r) {
        sim::ReplyFault f;
        if (Quiet) return f;
        sim::Line().EchoCutAfter = 0;
        sim::Line().GarbleEcho = false;
        if (Chance(EchoRate)) {
            if (Chance(0.5)) {
                sim::Line().EchoCutAfter = 1 + Below(40);
                Note(r, "next echo cut after " + std::to_string(sim::Line().EchoCutAfter));
            } else {
                sim::Line().GarbleEcho = true;
                Note(r, "next echo garbled");
            }
        }
        if (Chance(WriteFailRate)) {
            sim::Adapter().WriteFailures = 1;
            Note(r, "next write fails");
        }
        if (Chance(CorruptRate)) {
            // Noise on the way to the device: the request arrives damaged and
            // must be refused by its CRC, never stored.
            sim::Line().CorruptWrites = 1;
            sim::Line().CorruptAt = Below(4096);
            Note(r, "next write hit by line noise at byte " + std::to_string(sim::Line().CorruptAt));
        }
        if (Chance(NoiseRate)) {
            const uint64_t at = r.AtMs + Below(1500);
            const std::vector<uint8_t> bytes = Noise(r.Command);
            Note(r, std::to_string(bytes.size()) + " noise bytes at " + std::to_string(at) + "ms");
            bool* quiet = &Quiet;
            sim::At(at, [quiet, bytes] {
                if (!*quiet) sim::InjectNoise(bytes);
            });
        }
        const bool probe = r.Command == ProbeCommand;
        const bool focused = Focus && r.Command == Focus;
        if (!Chance(focused ? FocusRate : probe ? ProbeRate : ReplyRate)) return f;
        f.Kind = focused ? FocusKind : Kinds[Below(uint32_t(Kinds.size()))];
        // A probe reply is not a frame: only its delivery can go wrong.
        if (probe && (f.Kind == sim::ReplyFault::BadCrc || f.Kind == sim::ReplyFault::WrongLength ||
                      f.Kind == sim::ReplyFault::WrongCode))
            f.Kind = sim::ReplyFault::Drop;
        switch (f.Kind) {
            case sim::ReplyFault::Drop: Note(r, "reply dropped"); break;
            case sim::ReplyFault::OtherCommand: Note(r, "reply with another command byte"); break;
            case sim::ReplyFault::BadCrc: Note(r, "reply CRC corrupted"); break;
            case sim::ReplyFault::WrongLength: Note(r, "reply length one too many"); break;
            case sim::ReplyFault::WrongCode:
                f.Code = uint8_t('0' + Below(10));
                Note(r, std::string("reply code R") + char(f.Code));
                break;
            case sim::ReplyFault::Late:
                f.DelayMs = 1 + Below(4500);
                Note(r, "reply " + std::to_string(f.DelayMs) + "ms late");
                break;
            case sim::ReplyFault::Duplicate: Note(r, "reply twice"); break;
            case sim::ReplyFault::LoseByte:
                f.Position = Below(300);
                Note(r, "reply loses byte " + std::to_string(f.Position));
                break;
            case sim::ReplyFault::NoiseBefore:
                f.Noise = Noise(r.Command);
                Note(r, std::to_string(f.Noise.size()) + " noise bytes before the reply");
                break;
            case sim::ReplyFault::None: break;
        }
        return f;
    }

    std::string Describe() const {
        std::ostringstream s;
        s << (Echo ? "echoing" : "echo-less") << " line, slot " << Slot << ", reply faults " << ReplyRate
          << ", probe faults " << ProbeRate << ", echo faults " << EchoRate << ", noise " << NoiseRate
          << ", failed writes " << WriteFailRate << ", line noise to the device " << CorruptRate;
        if (Focus) s << ", replies to " << (Focus == ProbeCommand ? std::string("probes") : std::string(1, char(Focus)))
                     << " spoilt (" << KindName(FocusKind) << ") at " << FocusRate;
        s << ", kinds";
        for (FaultKind k : Kinds) s << ' ' << KindName(k);
        return s.str();
    }
};

bool StartsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

// The text an attempt leaves last for each of its results.
bool EndsAsItsResult(int result, const std::string& last) {
    switch (result) {
        case 0: return StartsWith(last, "ID (");                                   // before the final record
        case 1: return last == "Device not detected." || StartsWith(last, "ID (");  // or an unanswered final record
        case 2: return StartsWith(last, "ID (");
        case 7: return last == "Error_GetDeviceInfo !!!";
        case 122: return last == "Device is up to date";
        case 201: return last == "Error_flash_prog_1 !!!";
        default: return false;
    }
}

struct SeedRun {
    std::string Violation;  // empty when every check held
    std::vector<int> Results;  // of the faulty attempts
};

// The device's flash is the whole image or nothing; an update is reported
// done only once the device committed it.
std::string CheckFlash(int result, const std::vector<std::vector<uint8_t>>& image, uint16_t oldVersion,
                       uint16_t newVersion) {
    const sim::DeviceState& d = sim::Device();
    if (d.Commits > 1) return "the image was committed " + std::to_string(d.Commits) + " times";
    if (d.Commits == 0 && !d.Committed.empty()) return "records committed without a commit";
    if (d.Commits == 1 && d.Committed != image) return "a committed image differs from the shipped one";
    if (d.SoftwareVersion != (d.Commits ? newVersion : oldVersion)) return "the device reports a wrong version";
    if ((result == 0 || result == 122) && d.Commits != 1)
        return "result " + std::to_string(result) + " without the image committed";
    return "";
}

// One attempt and the checks on how it ended: "" when they held.
std::string CheckedAttempt(const char* which, int* result, const std::vector<std::vector<uint8_t>>& image,
                           uint16_t oldVersion, uint16_t newVersion) {
    PaneLog().clear();
    try {
        *result = OutcomeCode(RunUpdateAttempt());
    } catch (const sim::TimeLimitReached&) {
        return std::string(which) + " did not end";
    }
    const int r = *result;
    const auto lines = AppendedLines();
    const std::string last = lines.empty() ? "" : lines.back();
    const std::string head = std::string(which) + ": ";
    if (r == 121) return head + "121 for a device the catalogue fits";
    if (!EndsAsItsResult(r, last)) return head + "result " + std::to_string(r) + " after \"" + last + "\"";
    const std::string flash = CheckFlash(r, image, oldVersion, newVersion);
    return flash.empty() ? "" : head + flash;
}

SeedRun RunSeed(Schedule& schedule) {
    SeedRun run;
    SimFixture::StartSim();
    WatchPane();
    sim::SetTimeLimit(sim::NowMs() + 4ull * 60 * 60 * 1000);  // a stuck loop ends the run
    sim::Line().Echo = schedule.Echo;
    const sim::DeviceConfig device = OutdatedDeviceForSlot(schedule.Slot);
    sim::PlugDevice(device);
    const CatalogueSlot& slot = ShippedCatalogue[schedule.Slot];
    const auto image = faults::ImageBodies(slot);
    const uint16_t newVersion = ImageSoftwareVersion(slot.Image);
    Schedule* s = &schedule;
    sim::SetReplyFaultHook([s](const sim::RequestInfo& r) { return s->Draw(r); });

    for (int k = 1; k <= FaultyAttempts; ++k) {
        int r = -1;
        const std::string which = "faulty attempt " + std::to_string(k);
        run.Violation = CheckedAttempt(which.c_str(), &r, image, device.SoftwareVersion, newVersion);
        if (r != -1) run.Results.push_back(r);
        if (!run.Violation.empty()) return run;
        if (r == 0 || r == 122) break;
    }
    // The line is clean again: whatever the faults left behind, the update
    // now finishes (or the device already runs the image).
    schedule.Quiet = true;
    sim::Line().EchoCutAfter = 0;
    sim::Line().GarbleEcho = false;
    sim::Adapter().WriteFailures = 0;
    sim::Line().CorruptWrites = 0;
    const int expected = sim::Device().Commits ? 122 : 0;
    int r = -1;
    run.Violation = CheckedAttempt("clean attempt", &r, image, device.SoftwareVersion, newVersion);
    if (run.Violation.empty() && r != expected)
        run.Violation = "clean attempt: result " + std::to_string(r) + ", expected " + std::to_string(expected);
    return run;
}

uint32_t EnvNumber(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    return uint32_t(std::strtoul(v, nullptr, 10));
}

struct RandomFaults : ::testing::Test {
    void TearDown() override {
        SetStatusPaneObserver(nullptr, nullptr);
        sim::Reset();
    }
};

TEST_F(RandomFaults, EveryAttemptEndsWithADefinedResultAndTheFlashHoldsTheImageOrNothing) {
    std::vector<uint32_t> seeds;
    if (const uint32_t only = EnvNumber("ZEPRAN_FAULT_SEED", 0)) seeds.push_back(only);
    else
        for (uint32_t s = 1; s <= EnvNumber("ZEPRAN_FAULT_RUNS", DefaultRuns); ++s) seeds.push_back(s);

    std::map<int, uint32_t> seen;  // results of the faulty attempts, over all seeds
    uint32_t applied = 0;
    std::vector<uint32_t> failing;
    for (uint32_t seed : seeds) {
        Schedule schedule(seed);
        const SeedRun run = RunSeed(schedule);
        applied += schedule.Applied;
        for (int r : run.Results) ++seen[r];
        if (run.Violation.empty()) continue;
        failing.push_back(seed);
        std::ostringstream log;
        const size_t from = schedule.Log.size() > 40 ? schedule.Log.size() - 40 : 0;
        for (size_t k = from; k < schedule.Log.size(); ++k) log << "\n  " << schedule.Log[k];
        ADD_FAILURE() << "seed " << seed << " (" << schedule.Describe() << "): " << run.Violation
                      << "\nrerun it alone with ZEPRAN_FAULT_SEED=" << seed << "; the last faults:" << log.str();
    }

    std::ostringstream summary;
    summary << seeds.size() << " seeds, " << applied << " faults, faulty attempts ended:";
    for (const auto& [result, n] : seen) summary << ' ' << result << "x" << n;
    RecordProperty("summary", summary.str());
    std::printf("[ RandomFaults ] %s\n", summary.str().c_str());
    if (!failing.empty()) {
        std::ostringstream list;
        for (uint32_t s : failing) list << ' ' << s;
        ADD_FAILURE() << "failing seeds:" << list.str();
    }
    // The schedules reach the program: with enough seeds, faults were
    // applied, some attempts failed and some updates still went through.
    if (seeds.size() >= 20) {
        EXPECT_GT(applied, 0u);
        EXPECT_GT(seen[0], 0u);
        EXPECT_GT(seen[201] + seen[7] + seen[2] + seen[1], 0u);
    }
}

}  // namespace
