// The record's one reader, in tables: the writer's own lines read back to
// the writer's facts, the record's times, a field given twice, the fields
// the rule leaves unchecked, and a record read without an allocation of its
// own.
#include "recordread/line_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "record/attempt_record.h"
#include "record/identity_text.h"
#include "record/outcomes.h"
#include "tests/recordread/written_again.h"

// The replacements below take from malloc and give back to free, as a pair;
// GCC, seeing only the free where it inlines a delete, would warn of a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Allocations while `Counting` is set (this binary's own operator new).
std::atomic<bool> Counting{false};
std::atomic<long> Allocations{0};
}  // namespace

namespace {
void* Take(size_t size) {
    if (Counting) ++Allocations;
    return std::malloc(size ? size : 1);
}
}  // namespace

// Every form, so that no allocation goes past the count, nor is given back
// to a sanitizer's allocator that did not make it.
void* operator new(size_t size) {
    if (void* p = Take(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = Take(size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {
DeviceFacts Device(uint16_t n1, uint16_t n2, uint16_t hw, uint16_t bl, uint16_t sw) {
    DeviceFacts d = {};
    d.Known = true;
    d.Number1 = n1;
    d.Number2 = n2;
    d.HardwareId = hw;
    d.BootloaderId = bl;
    d.SoftwareVersion = sw;
    FormatIdentityText(n1, n2, hw, bl, sw, d.IdText);
    return d;
}

ImageFacts Image(const char* name, uint8_t major, uint8_t minor, uint8_t fill) {
    ImageFacts i = {};
    i.Chosen = true;
    std::snprintf(i.Name, sizeof i.Name, "%s", name);
    i.Major = major;
    i.Minor = minor;
    std::memset(i.Sha256, fill, sizeof i.Sha256);
    return i;
}

RecordContext Context() {
    return {.RecordId = "5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12",
            .Host = "line3-pc2",
            .Station = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX9QZ-if00-port0",
            .Label = "bench-1",
            .ProgramName = "zepran",
            .ProgramVersion = "1.2",
            .ProgramBuild = "3f9c2a71b0de",
            .Catalogue = "6b1f00000000000000000000000000000000000000000000000000000000e3e3",
            .Operator = "jd",
            .Lot = "L-2026-51",
            .WorkOrder = "WO 7"};
}

AttemptFacts Done() {
    AttemptFacts f = {};
    std::snprintf(f.AdapterSerial, sizeof f.AdapterSerial, "A10KX9QZ");
    f.StartedMs = 1797826800123;  // 2026-12-21T04:20:00.123Z
    f.EndedMs = f.StartedMs + 28958;
    f.DurationMs = 28958;
    f.Device = Device(2024, 7, 0x1A01, 0x0207, 0x0212);
    f.Image = Image("ZX-100 English", 2, 0x13, 0x09);
    f.Percent = 100;
    f.RecordsSent = 41;
    return f;
}

std::string Written(const RecordContext& c, const AttemptFacts& f) {
    std::vector<char> line(RecordLineSize);
    const size_t n = FormatRecordLine(c, f, line.data(), line.size());
    EXPECT_GT(n, 0u);
    return std::string(line.data(), n ? n - 1 : 0);
}

// A record: what the lines below add their fields to.
const std::string Record = R"({"station":"sim-1","started":"2026-12-21T06:00:00.000Z",)"
                           R"("ended":"2026-12-21T06:00:30.000Z","outcome":0,"seconds":30)";
}  // namespace

// Whatever the writer puts in a line, the reader gives back: every line of
// the table, read and written again by the record's own formatter, is the
// same line byte for byte.
TEST(RecordLineReader, TheWritersLinesReadBackToTheWritersFacts) {
    struct Case {
        const char* Name;
        RecordContext Context;
        AttemptFacts Facts;
    };
    std::vector<Case> cases;
    cases.push_back({"an update done", Context(), Done()});
    {
        AttemptFacts f = Done();
        f.Bridged = true;
        f.BridgedDevice = Device(2024, 8, 0x1A02, 0x0207, 0x0301);
        f.BridgedImage = Image("ZX-200 Deutsch", 3, 1, 0xA5);
        f.BridgedOutcome = 201;
        f.Outcome = 201;
        f.Why = Cause::NoReply;
        f.Retries = 3;
        cases.push_back({"a bridge, the device behind it failed", Context(), f});
    }
    {
        AttemptFacts f = Done();
        f.Device = {};
        f.Image = {};
        f.Outcome = 7;
        f.Why = Cause::NoEcho;
        f.Percent = 0;
        f.RecordsSent = 0;
        RecordContext c = Context();
        c.Label = c.Operator = c.Lot = c.WorkOrder = nullptr;
        cases.push_back({"no identity, no texts from outside", c, f});
    }
    {
        AttemptFacts f = Done();
        f.Device = Device(0, 0, 0, 0, 0);
        f.Image = Image("X", 0, 0, 0);
        f.Outcome = InterruptedOutcome;
        f.Percent = 37;
        f.StartedMs = 0;
        f.EndedMs = 253402300799999;  // 9999-12-31T23:59:59.999Z
        f.DurationMs = 4294967295u;
        cases.push_back({"edges: words of 0, an interrupted attempt, the ends of time", Context(), f});
    }
    {
        AttemptFacts f = Done();
        f.Device = Device(65535, 65535, 0xFFFF, 0xFFFF, 0xFFFF);
        f.Outcome = 1;
        f.Why = Cause::AdapterGone;
        RecordContext c = Context();
        c.Station = "/dev/pts/\xe9\x01\"\\ x";  // a path is any bytes
        c.Label = "say \"hi\" \\ 'A'";
        c.Operator = "'); DROP TABLE zepran.attempt; --";
        cases.push_back({"words of 65535, a silent repeat, texts to escape", c, f});
    }
    for (const Case& c : cases) {
        const std::string line = Written(c.Context, c.Facts);
        RecordLineReader reader;
        RecordFacts f;
        ASSERT_TRUE(reader.Read(line, f)) << c.Name << ": " << reader.Why();
        EXPECT_EQ(WrittenAgain(f), line) << c.Name;
        EXPECT_EQ(f.Format, RecordFormat) << c.Name;
        EXPECT_EQ(f.Kind, LineKind::Attempt) << c.Name;
        EXPECT_EQ(f.StartedMs, c.Facts.StartedMs) << c.Name;
        EXPECT_EQ(f.EndedMs, c.Facts.EndedMs) << c.Name;
    }
}

TEST(RecordLineReader, ATimeHasOneToNineFractionDigitsAndAYearOfFour) {
    struct Case {
        const char* Started;
        bool Record;
        int64_t Ms;  // into 2026-12-21T06:00:00Z
    };
    const Case cases[] = {
        {"2026-12-21T06:00:00Z", true, 0},
        {"2026-12-21T06:00:00.5Z", true, 500},
        {"2026-12-21T06:00:00.12Z", true, 120},
        {"2026-12-21T06:00:00.123Z", true, 123},
        {"2026-12-21T06:00:00.1239Z", true, 123},  // cut, not rounded
        {"2026-12-21T06:00:00.123456789Z", true, 123},
        {"2026-12-21T06:00:00.1234567891Z", false, 0},  // ten digits
        {"2026-12-21T06:00:00.Z", false, 0},
        {"2026-12-21T06:00:00.5", false, 0},
        {"2026-12-21T06:00:00+00:00", false, 0},
        {"yesterday", false, 0},
    };
    const int64_t base = 1797832800000;  // 2026-12-21T06:00:00Z
    for (const Case& c : cases) {
        const std::string line = Record + R"(,"started":")" + c.Started + "\"}";
        RecordLineReader reader;
        RecordFacts f;
        EXPECT_EQ(reader.Read(line, f), c.Record) << c.Started << ": " << reader.Why();
        if (c.Record) {
            EXPECT_EQ(f.StartedMs, base + c.Ms) << c.Started;
        } else {
            EXPECT_STREQ(reader.Why(), "started is not a time") << c.Started;
        }
    }
    // The years a database's calendar holds.
    struct Year {
        const char* Started;
        bool Record;
    };
    for (const Year y : {Year{"0000-01-01T00:00:00Z", false}, Year{"0001-01-01T00:00:00Z", true},
                         Year{"9999-12-31T23:59:59.999Z", true}, Year{"10000-01-01T00:00:00Z", false}}) {
        RecordLineReader reader;
        RecordFacts f;
        EXPECT_EQ(reader.Read(Record + R"(,"ended":")" + y.Started + "\"}", f), y.Record) << y.Started;
    }
}

// As the database's jsonb keeps it: the last of a name given twice, at the
// top and inside an object alike; what it replaces is not looked at.
TEST(RecordLineReader, AFieldGivenTwiceCountsAsGivenLast) {
    struct Case {
        std::string Line;
        const char* Why;  // null: a record
    };
    const Case cases[] = {
        {Record + R"(,"outcome":"x","outcome":201})", nullptr},
        {Record + R"(,"outcome":201,"outcome":"x"})", "outcome is not a whole number"},
        {Record + R"(,"station":7,"station":"sim-2"})", nullptr},
        {Record + R"(,"device":{"number1":70000,"number1":1,"number2":2}})", nullptr},
        {Record + R"(,"device":[1],"device":{"number1":1,"number2":2}})", nullptr},
        {Record + R"(,"device":{"number1":1,"number2":2},"device":{"number1":1}})", "device has no number2"},
        {Record + R"(,"bridged":{"outcome":"x","outcome":0}})", nullptr},
        {Record + R"(,"seconds":-1,"seconds":2.5})", nullptr},
    };
    for (const Case& c : cases) {
        RecordLineReader reader;
        RecordFacts f;
        const bool record = reader.Read(c.Line, f);
        EXPECT_EQ(record, c.Why == nullptr) << c.Line << ": " << reader.Why();
        if (c.Why) {
            EXPECT_STREQ(reader.Why(), c.Why) << c.Line;
        }
    }
    RecordLineReader reader;
    RecordFacts f;
    ASSERT_TRUE(reader.Read(Record + R"(,"outcome":"x","outcome":201,"station":7,"station":"sim-2",)"
                                     R"("device":{"number1":70000,"number1":1,"number2":2},"seconds":-1,"seconds":2.5,)"
                                     R"("bridged":{"outcome":"x","outcome":13}})",
                            f))
        << reader.Why();
    EXPECT_EQ(f.Outcome, 201);
    EXPECT_EQ(f.Station, "sim-2");
    EXPECT_EQ(f.Device.Number1, 1);
    EXPECT_EQ(f.Seconds, 2.5);
    EXPECT_EQ(f.BridgedOutcome, 13);
}

// program, catalogue and image are no part of the rule: a value of the
// wrong kind leaves its fact empty, and the line is a record still.
TEST(RecordLineReader, FieldsTheRuleLeavesUncheckedAreTakenWhereOfTheirKind) {
    RecordLineReader reader;
    RecordFacts f;
    ASSERT_TRUE(reader.Read(Record + R"(,"program":{"name":"zepran","version":1.2},"catalogue":5,)"
                                     R"("image":{"name":7,"version":"02.13"},"bridged":{"image":[1]},"x":{"y":[]}})",
                            f))
        << reader.Why();
    EXPECT_EQ(f.ProgramName, "zepran");
    EXPECT_FALSE(f.ProgramVersion);
    EXPECT_FALSE(f.ProgramBuild);
    EXPECT_FALSE(f.Catalogue);
    EXPECT_FALSE(f.Image.Name);
    EXPECT_EQ(f.Image.Version, "02.13");
    EXPECT_TRUE(f.Bridged);
    EXPECT_FALSE(f.BridgedImage.Name);
    // A line without them has none; format 1 lines have no format.
    ASSERT_TRUE(reader.Read(Record + "}", f));
    EXPECT_EQ(f.Format, 1);
    EXPECT_FALSE(f.ProgramName);
    EXPECT_FALSE(f.Device.Known);
    EXPECT_FALSE(f.Bridged);
    EXPECT_FALSE(f.Percent);
}

// Once its buffers have grown to a line's size, the reader takes no
// allocation for a record or for a line that is none, so that a reader of
// many lines can count them as they go by.
TEST(RecordLineReader, ALineOfAKnownSizeIsReadWithoutAnAllocation) {
    AttemptFacts facts = Done();
    facts.Bridged = true;
    facts.BridgedDevice = Device(1, 2, 3, 4, 5);
    const std::string lines[] = {
        Written(Context(), facts),
        Written(Context(), Done()),
        Record + R"(,"started":"yesterday"})",
        Record + R"(,"label":"a\u0000b"})",
        "not json",
        "",
    };
    RecordLineReader reader;
    RecordFacts f;
    ASSERT_TRUE(reader.Read(lines[0], f)) << reader.Why();  // the buffers grow to the longest
    Allocations = 0;
    Counting = true;
    int records = 0;
    for (int round = 0; round < 100; ++round)
        for (const std::string& line : lines) records += reader.Read(line, f);
    Counting = false;
    EXPECT_EQ(records, 200);
    EXPECT_EQ(Allocations, 0);
}
