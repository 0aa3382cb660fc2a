// The line trace against a whole update on the virtual clock: read back by a
// small parser of its documented format (docs/trace.md), the bytes written
// are the frames the attempt sent (the probes, the stored requests, the
// image's records in order), every line is in time order, and FILE takes
// turns with FILE.1 at its limit. Each attempt that found its device begins
// with a line of its record id, the one its record line carries, and every
// event says its moment in UTC.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "record/attempt_record.h"
#include "record/attempt_recorder.h"
#include "record/record_writer.h"
#include "trace/line_trace.h"
#include "trace/trace_state.h"
#include "control/attempt.h"
#include "control/worker.h"
#include "host/host.h"
#include "outlet/attempt_events.h"
#include "scenarios/scenarios.h"
#include "sim/sim.h"
#include "catalogue/catalogue_state.h"
#include "control/core_state.h"

namespace fs = std::filesystem;

namespace {

// One line of a trace, as a tool would read it.
struct TraceLine {
    uint64_t Us;
    std::string What, Rest;
    std::vector<uint8_t> Bytes;  // after ':' for writes and reads
};

// Reads a trace file; every line is a comment or "US WHAT REST" with bytes
// as two hex digits each after a ':'. (Taken apart by hand: a write's line
// is thousands of characters long, too long for std::regex's recursion.)
std::vector<TraceLine> ParseTrace(const std::string& path, std::string* error) {
    std::ifstream in(path);
    std::vector<TraceLine> lines;
    std::string text;
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    while (std::getline(in, text)) {
        if (text.rfind("# ", 0) == 0) continue;
        const size_t space = text.find(' ');
        const size_t end = text.find(' ', space + 1);
        const std::string stamp = text.substr(0, space);
        const std::string what = space == std::string::npos ? "" : text.substr(space + 1, end - space - 1);
        const bool wordOk = !what.empty() && what.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
        if (stamp.empty() || stamp.find_first_not_of("0123456789") != std::string::npos || !wordOk) {
            *error = "not a trace line: " + text;
            return {};
        }
        TraceLine t{std::stoull(stamp), what, end == std::string::npos ? "" : text.substr(end), {}};
        const size_t colon = t.Rest.find(": ");
        if ((t.What == "write" || t.What == "read" || t.What == "reads") && colon != std::string::npos) {
            const std::string bytes = t.Rest.substr(colon + 2);
            for (size_t i = 0; i < bytes.size(); i += 3) {
                const int high = hex(bytes[i]), low = i + 1 < bytes.size() ? hex(bytes[i + 1]) : -1;
                if (high < 0 || low < 0 || (i + 2 < bytes.size() && bytes[i + 2] != ' ')) {
                    *error = "bytes not as two hex digits each: " + text.substr(0, 200);
                    return {};
                }
                t.Bytes.push_back(uint8_t(high << 4 | low));
            }
            t.Rest = t.Rest.substr(0, colon);
        }
        lines.push_back(t);
    }
    return lines;
}

// The number a write line says it wrote: "write N -> 0 wrote M".
uint32_t Wrote(const TraceLine& t) {
    unsigned asked = 0, wrote = 0;
    char tail = 0;
    if (std::sscanf(t.Rest.c_str(), " %u -> 0 wrote %u%c", &asked, &wrote, &tail) != 2) return 0xFFFFFFFF;
    return wrote;
}

uint64_t SimUs() { return sim::NowUs(); }
// UTC on the virtual clock: a fixed day plus the simulator's time.
constexpr int64_t DayMs = 1766290800000;  // 2025-12-21T04:20:00.000Z
int64_t SimUtcMs() { return DayMs + int64_t(sim::NowUs() / 1000); }
uint32_t SimMs() { return uint32_t(sim::NowUs() / 1000); }

// Record ids in turn: 00 01 .. 0f, then 10 11 .. 1f, ...
uint8_t NextIdByte = 0;
bool CountingIds(void*, uint8_t out[16]) {
    for (int i = 0; i < 16; ++i) out[i] = NextIdByte++;
    return true;
}

std::string Utc(int64_t ms) {
    char text[UtcTextSize];
    FormatUtc(ms, text);
    return text;
}

// The record's lines as the writer makes them, kept in memory.
std::vector<std::string> RecordLines;
bool NoHostName(void*, char*, size_t) { return false; }
bool NoFreshIds(void*, uint8_t*) { return false; }  // an attempt's line needs none
bool KeepLine(void*, const char* line, size_t length, char*, size_t) {
    RecordLines.emplace_back(line, length);
    return true;
}
const RecordPlatform InMemory = {.HostName = NoHostName, .RandomBytes = NoFreshIds, .AppendLine = KeepLine};
RecordWriter Writer;
void WriteAttempt(void*, const AttemptFacts& facts) {
    char failure[RecordFailureSize];
    EXPECT_TRUE(WriteRecordLine(&Writer, "sim-1", nullptr, AttemptLine, &facts, failure)) << failure;
}

// A text field of a record line: "name":"value" (the first one of that name).
std::string Field(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "(missing)";
    const size_t from = at + key.size();
    if (line.compare(from, 4, "null") == 0) return "null";
    return line.substr(from + 1, line.find('"', from + 1) - from - 1);
}

// The ids the trace's attempt lines give, in order.
std::vector<std::string> AttemptIds(const std::vector<TraceLine>& lines) {
    std::vector<std::string> ids;
    for (const TraceLine& t : lines)
        if (t.What == "attempt") ids.push_back(t.Rest.substr(std::string(" record_id ").size(), 32));
    return ids;
}

struct LineTraceTest : ::testing::Test {
    std::string Dir, Path;
    LineTraceState Trace;
    void SetUp() override {
        char dir[] = "/tmp/zepran-trace-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Dir = dir;
        Path = Dir + "/line.trace";
        sim::Reset(sim::Clock::Virtual);
        ResetCoreState();
        InstallHost(sim::VirtualHost(), sim::TheWorld());
        SetTraceClock(&Trace, SimUs);
        SetTraceUtcClock(&Trace, SimUtcMs);
        NextIdByte = 0;
        SetRecordIdSource(CountingIds, nullptr);
        RecordLines.clear();
    }
    void TearDown() override {
        SetTraceFileLimit(&Trace, TraceFileLimit);
        SetTraceClock(&Trace, nullptr);
        SetTraceUtcClock(&Trace, nullptr);
        RemoveAllAttemptListeners();
        InstallDriver(sim::Backend(), sim::TheWorld());
        sim::Reset();
        fs::remove_all(Dir);
    }
    // One whole update of the first slot's device, traced.
    void TracedUpdate() { TracedAttempts(ScenarioId::Echoing, {AttemptResult::AttemptDone}); }
    // Attempts one after another on the scenario's devices, traced, each
    // recorded by the recorder the station and the Windows program use.
    void TracedAttempts(ScenarioId scenario, const std::vector<AttemptResult>& results) {
        char error[512];
        ASSERT_TRUE(StartLineTrace(&Trace, Path.c_str(), "sim-1", error, sizeof error)) << error;
        ListenForTrace(&Trace);
        StartRecordWriter(&Writer, {.Platform = &InMemory, .ProgramName = "zepran"});
        StartAttemptRecorder(&Recorder, {.UtcMs = SimUtcMs, .MonotonicMs = SimMs}, WriteAttempt, nullptr);
        SetRecorderTraceFile(&Recorder, "line.trace");
        ListenWithRecorder(&Recorder);
        InstallDriver(sim::Backend(), sim::TheWorld());
        TraceInstalledDriver(&Trace);
        SetUpScenarioLine(scenario);
        PlugScenarioDevices(scenario, 7);
        for (AttemptResult wanted : results) {
            ASSERT_EQ(RunUpdateAttempt(), wanted);
            CloseTheAdapter();
        }
        StopAttemptRecorder(&Recorder);
        StopLineTrace(&Trace);
    }
    AttemptRecorder Recorder;
};

TEST_F(LineTraceTest, TheBytesWrittenAreTheFramesTheUpdateSent) {
    TracedUpdate();
    std::string error;
    const auto lines = ParseTrace(Path, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(lines.empty());

    // What the attempt sends: probes, the two stored requests, and every
    // record of the image whose payload goes to the device, in order.
    const std::vector<uint8_t> probe = {0x35, 0x3A, 0xF0, 0x01, 0x64};
    const std::vector<uint8_t> info(Catalogue.InfoRequestFrame + 1, Catalogue.InfoRequestFrame + 1 + Catalogue.InfoRequestFrame[0]);
    const std::vector<uint8_t> bridge(Catalogue.BridgeRequestFrame + 1, Catalogue.BridgeRequestFrame + 1 + Catalogue.BridgeRequestFrame[0]);
    std::vector<std::vector<uint8_t>> records;
    const CatalogueSlot& slot = Catalogue.FirmwareCatalogue[0];
    ProgramRecord r;
    for (uint32_t at = ImageHeaderSize; ReadRecord(slot.Image, slot.ImageSize, at, &r); at = r.Next)
        if (RecordIsSent(r.Type)) records.emplace_back(r.Payload, r.Payload + r.PayloadLength);

    uint64_t last = 0, bytesOut = 0;
    size_t writes = 0, nextRecord = 0, probes = 0, infos = 0, bridges = 0;
    std::vector<std::string> kinds;
    for (const TraceLine& t : lines) {
        EXPECT_GE(t.Us, last) << t.What << t.Rest;
        last = t.Us;
        if (t.What != "write") continue;
        ASSERT_EQ(Wrote(t), t.Bytes.size()) << t.Rest;
        const auto& seen = sim::Writes();
        ASSERT_LT(writes, seen.size());
        EXPECT_EQ(seen[writes].Length, t.Bytes.size()) << "write " << writes;
        ++writes;
        bytesOut += t.Bytes.size();
        if (t.Bytes == probe) ++probes;
        else if (t.Bytes == info) ++infos;
        else if (t.Bytes == bridge) ++bridges;
        else if (nextRecord < records.size() && t.Bytes == records[nextRecord]) ++nextRecord;
        else ADD_FAILURE() << "a write that is no frame of the attempt: " << t.Rest;
    }
    EXPECT_EQ(writes, sim::Writes().size());
    EXPECT_EQ(nextRecord, records.size()) << "records of the image written in order";
    EXPECT_GE(probes, 4u);
    EXPECT_EQ(infos, 3u);  // first, after the bridge break, before the final record
    EXPECT_EQ(bridges, 3u);
    uint64_t frames = probes * probe.size() + infos * info.size() + bridges * bridge.size();
    for (const auto& record : records) frames += record.size();
    EXPECT_EQ(bytesOut, frames);

    // The settings, the breaks, the open and the close, and the events beside them.
    auto count = [&](const std::string& what, const std::string& rest) {
        size_t n = 0;
        for (const TraceLine& t : lines) n += t.What == what && t.Rest.find(rest) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count("open", "\"FT232R USB UART\" flags 2 -> 0"), 1u);
    EXPECT_EQ(count("set_baud_rate", " 38400 -> 0"), 1u);
    EXPECT_EQ(count("set_data_characteristics", " bits 8 stop_bits 0 parity 0 -> 0"), 1u);
    EXPECT_EQ(count("set_latency_timer", " 4 -> 0"), 1u);
    EXPECT_EQ(count("set_chars", " event 0x0D on 1 error 0x00 on 0 -> 0"), 1u);
    EXPECT_EQ(count("break_on", " -> 0"), 2u);
    EXPECT_EQ(count("break_off", " -> 0"), 2u);
    EXPECT_EQ(count("close", " -> 0"), 1u);
    EXPECT_EQ(count("event", " device_found"), 1u);
    EXPECT_EQ(count("event", " record_sent index"), records.size());
    EXPECT_EQ(count("event", " attempt_ended result 0 cause none"), 1u);
    EXPECT_EQ(count("event", " progress 100"), 1u);
    EXPECT_EQ(count("trace_closed", ""), 1u);
    // What came back after each record: its echo (the line echoes), then the
    // device's reply frame, which repeats the record's command byte.
    std::vector<uint8_t> sent, in;
    size_t answered = 0;
    auto answer = [&]() {
        if (sent.size() < 8 || sent[0] != 0xA5 || sent == info || sent == bridge) return;
        const bool echoed = in.size() >= sent.size() + 2 && std::equal(sent.begin(), sent.end(), in.begin());
        if (echoed && in[sent.size()] == 0xAD && in[sent.size() + 1] == sent[1]) ++answered;
    };
    for (const TraceLine& t : lines) {
        if (t.What == "write") {
            answer();
            sent = t.Bytes;
            in.clear();
        } else if (t.What == "read" || t.What == "reads") {
            in.insert(in.end(), t.Bytes.begin(), t.Bytes.end());
        }
    }
    answer();
    EXPECT_EQ(answered, records.size());
}

TEST_F(LineTraceTest, TheFileTakesTurnsWithItsDotOneFileAtItsLimit) {
    constexpr uint64_t Limit = 128 * 1024;  // a whole update is several times this
    SetTraceFileLimit(&Trace, Limit);
    TracedUpdate();
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(Dir)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"line.trace", "line.trace.1"}));
    for (const std::string& file : {Path, Path + ".1"}) {
        EXPECT_LE(fs::file_size(file), Limit) << file;
        std::ifstream in(file);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first, "# zepran line trace, format 2") << file;
        std::string error;
        EXPECT_FALSE(ParseTrace(file, &error).empty()) << file;
        EXPECT_TRUE(error.empty()) << error;
    }
    // The newest lines are in FILE, the ones before them in FILE.1.
    std::string error;
    const auto older = ParseTrace(Path + ".1", &error), newer = ParseTrace(Path, &error);
    ASSERT_FALSE(older.empty() || newer.empty());
    EXPECT_LE(older.back().Us, newer.front().Us);
    EXPECT_EQ(newer.back().What, "trace_closed");
}

// Two attempts (an update, then the same device found up to date): each
// begins with its id line, just before its device_found event, and the id
// is its record line's, which names the trace file; the id line's UTC is
// the record's start.
TEST_F(LineTraceTest, EachAttemptBeginsWithTheIdItsRecordLineCarries) {
    TracedAttempts(ScenarioId::Echoing, {AttemptResult::AttemptDone, AttemptResult::DeviceAlreadyUpToDate});
    std::string error;
    const auto lines = ParseTrace(Path, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(AttemptIds(lines), (std::vector<std::string>{"000102030405060708090a0b0c0d0e0f",
                                                           "101112131415161718191a1b1c1d1e1f"}));
    ASSERT_EQ(RecordLines.size(), 2u);
    size_t seen = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].What != "attempt") continue;
        ASSERT_LT(seen, RecordLines.size());
        const std::string& record = RecordLines[seen++];
        const std::string id = Field(record, "record_id");
        EXPECT_EQ(lines[i].Rest, " record_id " + id + " station \"sim-1\" utc " + Field(record, "started"));
        EXPECT_EQ(lines[i + 1].What, "event");
        EXPECT_EQ(lines[i + 1].Rest.rfind(" device_found utc ", 0), 0u) << lines[i + 1].Rest;
        EXPECT_EQ(Field(record, "trace_file"), "line.trace");
    }
    EXPECT_EQ(seen, 2u);
    EXPECT_EQ(Field(RecordLines[0], "outcome_text"), "the update finished");
    EXPECT_EQ(Field(RecordLines[1], "outcome_text"), "the device is up to date");
}

// A bridge unit and the device behind it, one attempt: one id line, and
// the one record line under that id keeps both devices' identities as the
// trace read them.
TEST_F(LineTraceTest, ABridgedAttemptIsOneIdWithBothDevicesIdentities) {
    TracedAttempts(ScenarioId::Bridge, {AttemptResult::AttemptDone});
    std::string error;
    const auto lines = ParseTrace(Path, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(RecordLines.size(), 1u);
    EXPECT_EQ(AttemptIds(lines), std::vector<std::string>{Field(RecordLines[0], "record_id")});
    std::vector<std::string> identities;
    for (const TraceLine& t : lines)
        if (t.What == "event" && t.Rest.rfind(" identity_read \"", 0) == 0) {
            const std::string text = t.Rest.substr(std::string(" identity_read \"").size());
            const std::string id = text.substr(0, text.find('"'));
            if (std::find(identities.begin(), identities.end(), id) == identities.end()) identities.push_back(id);
        }
    // The unit first, then the device behind it (the record's bridged object).
    const size_t bridged = RecordLines[0].find("\"bridged\":{");
    ASSERT_NE(bridged, std::string::npos) << RecordLines[0];
    const std::string unit = Field(RecordLines[0], "id_text");
    const std::string behind = Field(RecordLines[0].substr(bridged), "id_text");
    EXPECT_NE(unit, behind);
    EXPECT_EQ(identities, (std::vector<std::string>{unit, behind}));
}

// Every event line ends with its moment in UTC (the UTC clock at the line,
// here a fixed day plus the virtual time its monotonic stamp gives).
TEST_F(LineTraceTest, EveryEventLineSaysItsMomentInUtc) {
    TracedUpdate();
    std::string error;
    const auto lines = ParseTrace(Path, &error);
    ASSERT_TRUE(error.empty()) << error;
    size_t events = 0;
    for (const TraceLine& t : lines) {
        if (t.What != "event" && t.What != "attempt") continue;
        ++events;
        const std::string want = " utc " + Utc(DayMs + int64_t(t.Us / 1000));
        ASSERT_GE(t.Rest.size(), want.size()) << t.Rest;
        EXPECT_EQ(t.Rest.substr(t.Rest.size() - want.size()), want) << t.Rest;
    }
    EXPECT_GT(events, 50u);
}

// FILE turns over once during the attempt: its id line is then in FILE.1,
// and a search of both files for the id finds it once.
TEST_F(LineTraceTest, AfterATurnTheIdIsInOneOfTheTwoFiles) {
    TracedUpdate();
    const uint64_t whole = fs::file_size(Path);
    fs::remove(Path);
    RecordLines.clear();
    NextIdByte = 0;
    sim::Reset(sim::Clock::Virtual);
    InstallHost(sim::VirtualHost(), sim::TheWorld());
    SetTraceFileLimit(&Trace, whole * 2 / 3);
    TracedUpdate();
    ASSERT_EQ(RecordLines.size(), 1u);
    const std::string id = Field(RecordLines[0], "record_id");
    size_t found = 0;
    for (const std::string& file : {Path, Path + ".1"}) {
        std::string error;
        for (const TraceLine& t : ParseTrace(file, &error))
            found += t.What == "attempt" && t.Rest.find(id) != std::string::npos;
        EXPECT_TRUE(error.empty()) << error;
    }
    EXPECT_EQ(found, 1u);
    std::string error;
    EXPECT_EQ(AttemptIds(ParseTrace(Path + ".1", &error)), std::vector<std::string>{id});
}

TEST_F(LineTraceTest, AFileThatCannotBeOpenedIsRefusedWithItsReason) {
    char error[512];
    EXPECT_FALSE(StartLineTrace(&Trace, (Dir + "/missing/line.trace").c_str(), nullptr, error, sizeof error));
    EXPECT_NE(std::string(error).find("cannot be opened: No such file or directory"), std::string::npos) << error;
    EXPECT_FALSE(StartLineTrace(&Trace, Dir.c_str(), nullptr, error, sizeof error));
    EXPECT_NE(std::string(error).find("cannot be opened"), std::string::npos) << error;
}

}  // namespace
