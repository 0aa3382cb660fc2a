// The one way a line reaches the record: the writer's fields from its setup
// and its platform, an attempt's own id (drawn as it found its device) or a
// fresh one from the platform's random source for each line of another kind, the kind's formatter for the rest, one append per line; and every
// failure in the one shape, with nothing appended.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/catalogue_facts.h"
#include "record/attempt_record.h"
#include "record/program.h"
#include "record/record_writer.h"

namespace {

// A platform that hands out numbered random bytes and keeps what it is given.
struct FakePlatform {
    const char* Host = "line3-pc2";  // null: the system gives none
    bool Random = true;
    uint8_t NextByte = 0x00;
    const char* AppendFails = nullptr;  // the failure an append gives, or null
    std::vector<std::string> Lines;
};

bool FakeHostName(void* context, char* out, size_t size) {
    const FakePlatform& p = *static_cast<FakePlatform*>(context);
    if (!p.Host) return false;
    std::snprintf(out, size, "%s", p.Host);
    return true;
}

bool FakeRandomBytes(void* context, uint8_t out[16]) {
    FakePlatform& p = *static_cast<FakePlatform*>(context);
    for (int i = 0; i < 16; ++i) out[i] = p.NextByte++;
    return p.Random;
}

bool FakeAppendLine(void* context, const char* line, size_t length, char* failure, size_t size) {
    FakePlatform& p = *static_cast<FakePlatform*>(context);
    if (p.AppendFails) {
        std::snprintf(failure, size, "%s", p.AppendFails);
        return false;
    }
    p.Lines.emplace_back(line, length);
    return true;
}

const RecordPlatform Fake = {.HostName = FakeHostName, .RandomBytes = FakeRandomBytes, .AppendLine = FakeAppendLine};

AttemptFacts Unplugged() {
    AttemptFacts f = {};
    std::strcpy(f.RecordId, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    std::strcpy(f.AdapterSerial, "A10KX9QZ");
    f.StartedMs = 1766290800123;  // 2025-12-21T04:20:00.123Z
    f.EndedMs = 1766290801123;
    f.DurationMs = 1000;
    f.Outcome = 7;
    f.Why = Cause::NoReply;
    return f;
}

// A second kind of line, with facts of its own: what a station tells of itself.
struct Happening {
    const char* What;
};

void HappeningMembers(LineText& line, const RecordContext& writer, const void* facts) {
    AddWriterHead(line, writer);
    line.Member("happened");
    line.String(static_cast<const Happening*>(facts)->What);
    AddWriterProgram(line, writer);
    AddWriterJob(line, writer);
}
const RecordLineKind HappeningLine = {.Kind = "happening", .What = "happening", .Members = HappeningMembers};

// A kind whose line never fits.
void HugeMembers(LineText& line, const RecordContext&, const void*) {
    for (size_t i = 0; i < RecordLineSize; ++i) line.Add("x");
}
const RecordLineKind HugeLine = {.Kind = "huge", .What = "huge thing", .Members = HugeMembers};

struct RecordWriterTest : ::testing::Test {
    FakePlatform Platform;
    RecordWriter Writer;
    char Failure[RecordFailureSize] = "";

    void Start(const char* op = nullptr, const char* lot = nullptr, const char* workOrder = nullptr) {
        StartRecordWriter(&Writer, {.Platform = &Fake,
                                    .Context = &Platform,
                                    .ProgramName = "zepran",
                                    .Operator = op,
                                    .Lot = lot,
                                    .WorkOrder = workOrder});
    }
    // The writer's fields as a line's head and program say them.
    static std::string Program() {
        char digest[DigestTextSize];
        CatalogueDigestText(digest);
        return std::string("\"program\":{\"name\":\"zepran\",\"version\":\"") + ProgramVersionNumber() +
               "\",\"build\":\"" + ProgramBuild + "\"},\"catalogue\":\"" + digest + "\"";
    }
};

TEST_F(RecordWriterTest, AnAttemptLineIsTheFormattersLineWithTheWritersFieldsAndItsOwnId) {
    Start("J. Doe", "L-7", "WO-12");
    const AttemptFacts f = Unplugged();
    AttemptFacts next = Unplugged();
    std::strcpy(next.RecordId, "101112131415161718191a1b1c1d1e1f");
    ASSERT_TRUE(WriteRecordLine(&Writer, "/dev/ttyUSB0", "bench 1", AttemptLine, &f, Failure)) << Failure;
    ASSERT_TRUE(WriteRecordLine(&Writer, "/dev/ttyUSB1", nullptr, AttemptLine, &next, Failure)) << Failure;
    ASSERT_EQ(Platform.Lines.size(), 2u);
    EXPECT_EQ(Platform.NextByte, 0) << "an attempt's line drew an id of its own";
    char digest[DigestTextSize];
    CatalogueDigestText(digest);
    const RecordContext first = {.RecordId = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
                                 .Host = "line3-pc2",
                                 .Station = "/dev/ttyUSB0",
                                 .Label = "bench 1",
                                 .ProgramName = "zepran",
                                 .ProgramVersion = ProgramVersionNumber(),
                                 .ProgramBuild = ProgramBuild,
                                 .Catalogue = digest,
                                 .Operator = "J. Doe",
                                 .Lot = "L-7",
                                 .WorkOrder = "WO-12"};
    static char expected[RecordLineSize];
    ASSERT_GT(FormatRecordLine(first, f, expected, sizeof expected), 0u);
    EXPECT_EQ(Platform.Lines[0], expected);
    EXPECT_EQ(Platform.Lines[0].rfind("{\"format\":3,\"kind\":\"attempt\",\"record_id\":\"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\","
                                      "\"host\":\"line3-pc2\",\"station\":\"/dev/ttyUSB0\",\"label\":\"bench 1\","
                                      "\"adapter_serial\":\"A10KX9QZ\"," + Program() + ",\"started\":",
                                      0),
              0u)
        << Platform.Lines[0];
    EXPECT_NE(Platform.Lines[0].find(",\"operator\":\"J. Doe\",\"lot\":\"L-7\",\"work_order\":\"WO-12\"}\n"),
              std::string::npos)
        << Platform.Lines[0];
    // The next line: the next attempt's id, its own station and no label.
    EXPECT_NE(Platform.Lines[1].find("\"record_id\":\"101112131415161718191a1b1c1d1e1f\",\"host\":\"line3-pc2\","
                                     "\"station\":\"/dev/ttyUSB1\",\"label\":null,"),
              std::string::npos)
        << Platform.Lines[1];
}

TEST_F(RecordWriterTest, AnotherKindOfLineGoesTheSameWayWithItsOwnFormatter) {
    Start();
    const Happening h = {"the station started"};
    ASSERT_TRUE(WriteRecordLine(&Writer, "sim-1", nullptr, HappeningLine, &h, Failure)) << Failure;
    ASSERT_TRUE(WriteRecordLine(&Writer, "sim-1", nullptr, HappeningLine, &h, Failure)) << Failure;
    ASSERT_EQ(Platform.Lines.size(), 2u);
    // A fresh id for each line of a kind whose facts have none.
    EXPECT_EQ(Platform.Lines[1].rfind(
                  "{\"format\":3,\"kind\":\"happening\",\"record_id\":\"101112131415161718191a1b1c1d1e1f\",", 0),
              0u)
        << Platform.Lines[1];
    EXPECT_EQ(Platform.Lines[0],
              "{\"format\":3,\"kind\":\"happening\",\"record_id\":\"000102030405060708090a0b0c0d0e0f\","
              "\"host\":\"line3-pc2\",\"station\":\"sim-1\",\"label\":null,\"happened\":\"the station started\"," +
                  Program() + ",\"operator\":null,\"lot\":null,\"work_order\":null}\n");
}

TEST_F(RecordWriterTest, AHostTheSystemDoesNotNameIsUnknown) {
    Platform.Host = nullptr;
    Start();
    const AttemptFacts f = Unplugged();
    ASSERT_TRUE(WriteRecordLine(&Writer, "sim-1", nullptr, AttemptLine, &f, Failure)) << Failure;
    EXPECT_NE(Platform.Lines[0].find("\"host\":\"unknown\","), std::string::npos) << Platform.Lines[0];
}

// Each failure is told as it follows "the record FILE ", and no line (nor
// part of one) reaches the file.
TEST_F(RecordWriterTest, FailuresAreToldInOneShapeAndAppendNothing) {
    struct Case {
        const char* Name;
        bool Random;
        const char* AppendFails;
        const RecordLineKind* Kind;
        const char* AttemptId;  // the attempt's, as its facts hold it
        const char* Failure;
    };
    const char* const drawn = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
    const Case cases[] = {
        {"no random bytes", false, nullptr, &HugeLine, drawn,
         "cannot be written: the system gave no random number for the line's id"},
        {"an attempt that drew no id", true, nullptr, &AttemptLine, "",
         "cannot be written: the system gave no random number for the line's id"},
        {"an attempt's id that is no id", true, nullptr, &AttemptLine, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeXX",
         "cannot be written: the system gave no random number for the line's id"},
        {"too long a line", true, nullptr, &HugeLine, drawn, "cannot be written: the huge thing does not fit a record line"},
        {"the platform's failure", true, "cannot be locked: Input/output error", &AttemptLine, drawn,
         "cannot be locked: Input/output error"},
    };
    for (const Case& c : cases) {
        Platform = {};
        Platform.Random = c.Random;
        Platform.AppendFails = c.AppendFails;
        Start();
        AttemptFacts f = Unplugged();
        std::snprintf(f.RecordId, sizeof f.RecordId, "%s", c.AttemptId);
        EXPECT_FALSE(WriteRecordLine(&Writer, "sim-1", nullptr, *c.Kind, &f, Failure)) << c.Name;
        EXPECT_STREQ(Failure, c.Failure) << c.Name;
        EXPECT_TRUE(Platform.Lines.empty()) << c.Name;
    }
}

}  // namespace
