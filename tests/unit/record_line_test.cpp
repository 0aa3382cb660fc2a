// The attempt record's line: every field in its documented form, from the
// facts, the record id, the host and the times given, as literal lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "record/attempt_record.h"
#include "record/outcomes.h"

namespace {

// Checks the text that FormatRecordLine builds, and the small formatters and checks around it,
// against literal strings, so a change in member order, spelling or escaping breaks a test. The
// helpers build one finished update, DirectUpdate, and one writer's context, Context. A test
// changes just the fields it is about, then passes both through Line and compares the whole result
// or searches it for a piece. The later tests call FormatUtc, FormatRecordId, IsOutsideTextValid
// and the outcome classes directly, without a line. Because the fixtures are shared, a changed
// value in a helper must also be changed in the expected texts.
DeviceFacts Device(uint16_t number2, uint16_t hardware, const char* text) {
    DeviceFacts d = {};
    d.Known = true;
    d.Number1 = 2024;
    d.Number2 = number2;
    d.HardwareId = hardware;
    d.BootloaderId = 0x0207;
    d.SoftwareVersion = 0x0212;
    std::snprintf(d.IdText, sizeof d.IdText, "%s", text);
    return d;
}

// The digest is one byte repeated, so a test can write the expected text with Hex: a fill of 0xAB
// must come out as "ab" 32 times. The version bytes are read as hex digits, so 0x02 and 0x13 give
// "02.13", not "2.19".
ImageFacts Image(const char* name, uint8_t fill) {
    ImageFacts i = {};
    i.Chosen = true;
    std::snprintf(i.Name, sizeof i.Name, "%s", name);
    i.Major = 0x02;
    i.Minor = 0x13;
    std::memset(i.Sha256, fill, sizeof i.Sha256);
    return i;
}

// Fields not set here stay zero from the initialiser, and the expected lines rely on that: retries
// is 0, and bridged and trace_file are null. The three times must agree: 1766290831456 -
// 1766290800123 = 31333 ms, which the line shows as 31.333 seconds.
AttemptFacts DirectUpdate() {
    AttemptFacts f = {};
    std::strcpy(f.AdapterSerial, "A10KX9QZ");
    f.StartedMs = 1766290800123;  // 2025-12-21T04:20:00.123Z
    f.EndedMs = 1766290831456;
    f.DurationMs = 31333;
    f.Device = Device(7, 0x1A01, "(02024:00007) H:1A01 B:0207 S:0212");
    f.Image = Image("ZX-100 English", 0xAB);
    f.Outcome = 0;
    f.Percent = 100;
    f.RecordsSent = 41;
    return f;
}

// Label, Operator, Lot and WorkOrder are left null on purpose, as a null pointer is what the line
// writes as null without quotes.
RecordContext Context(const char* station) {
    RecordContext c = {};
    c.RecordId = "00112233445566778899aabbccddeeff";
    c.Host = "line3-pc2";
    c.Station = station;
    c.ProgramName = "zepran";
    c.ProgramVersion = "1.2";
    c.ProgramBuild = "3f9c2a71b0de";
    c.Catalogue = "6b1f00000000000000000000000000000000000000000000000000000000e3e3";
    return c;
}

// The string is built from the returned length, so comparing it also checks that the count
// includes the closing newline. It is a copy, so a second call may overwrite the static buffer
// without changing an earlier result.
std::string Line(const RecordContext& c, const AttemptFacts& f) {
    static char out[RecordLineSize];
    const size_t n = FormatRecordLine(c, f, out, sizeof out);
    return std::string(out, n);
}

// 32 bytes of one value as hex: "abab...".
std::string Hex(char a, char b) {
    std::string s;
    for (int i = 0; i < 32; ++i) s += std::string(1, a) + b;
    return s;
}

// The one test that compares a whole line, so it fixes the order of the members; the others look
// for pieces. Numbers given in hex above appear in decimal: 0x1A01 is 6657, 0x0207 is 519 and
// 0x0212 is 530.
TEST(RecordLine, DirectUpdateHasEveryFieldInOrder) {
    EXPECT_EQ(Line(Context("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX9QZ-if00-port0"), DirectUpdate()),
              "{\"format\":3,\"kind\":\"attempt\",\"record_id\":\"00112233445566778899aabbccddeeff\",\"host\":\"line3-pc2\","
              "\"station\":\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX9QZ-if00-port0\",\"label\":null,"
              "\"adapter_serial\":\"A10KX9QZ\",\"program\":{\"name\":\"zepran\",\"version\":\"1.2\","
              "\"build\":\"3f9c2a71b0de\"},\"catalogue\":"
              "\"6b1f00000000000000000000000000000000000000000000000000000000e3e3\","
              "\"started\":\"2025-12-21T04:20:00.123Z\",\"ended\":\"2025-12-21T04:20:31.456Z\","
              "\"device\":{\"number1\":2024,\"number2\":7,\"hardware_id\":6657,\"bootloader_id\":519,"
              "\"software_version\":530},\"id_text\":\"(02024:00007) H:1A01 B:0207 S:0212\","
              "\"image\":{\"name\":\"ZX-100 English\",\"version\":\"02.13\",\"sha256\":\"" +
                  Hex('a', 'b') +
                  "\"},\"bridged\":null,\"outcome\":0,\"outcome_text\":\"the update finished\",\"cause\":null,"
                  "\"percent\":100,\"records_sent\":41,\"retries\":0,\"seconds\":31.333,\"trace_file\":null,"
                  "\"operator\":null,\"lot\":null,\"work_order\":null}\n");
}

// The station's trace file by its name in the trace folder; a name that
// fills its field whole (no NUL, as facts from a pipe may come) is cut to
// the field, never read past it.
TEST(RecordLine, TheTraceFileIsNamedByItsNameInTheFolder) {
    AttemptFacts f = DirectUpdate();
    std::snprintf(f.TraceFile, sizeof f.TraceFile, "%s", "bench-1.trace");
    std::string line = Line(Context("sim-1"), f);
    EXPECT_NE(line.find(",\"seconds\":31.333,\"trace_file\":\"bench-1.trace\",\"operator\":"), std::string::npos)
        << line;
    // Overwrites the terminator too, so nothing in the field marks the end of the name. The line
    // must then keep TraceFileNameSize - 1 letters.
    std::memset(f.TraceFile, 'a', sizeof f.TraceFile);
    line = Line(Context("sim-1"), f);
    EXPECT_NE(line.find(",\"trace_file\":\"" + std::string(TraceFileNameSize - 1, 'a') + "\",\"operator\":"),
              std::string::npos)
        << line;
}

TEST(RecordLine, OptionsTextsAndLabelAreStrings) {
    RecordContext c = Context("sim-1");
    c.Label = "bench 1";
    c.Operator = "J. Doe";
    c.Lot = "L-2026-51";
    c.WorkOrder = "WO \"7\"";
    const std::string line = Line(c, DirectUpdate());
    EXPECT_NE(line.find("\"station\":\"sim-1\",\"label\":\"bench 1\","), std::string::npos) << line;
    EXPECT_NE(line.find("\"operator\":\"J. Doe\",\"lot\":\"L-2026-51\",\"work_order\":\"WO \\\"7\\\"\"}\n"),
              std::string::npos)
        << line;
}

// The bridged device keeps its own outcome inside its object, apart from the attempt's: here 0 for
// the bridged device and 121 for the attempt. Clearing Image also clears Chosen, so the outer
// image is null while the bridged one is written in full.
TEST(RecordLine, BridgedDeviceIsAnObjectOfItsOwn) {
    AttemptFacts f = DirectUpdate();
    f.Bridged = true;
    f.BridgedDevice = Device(8, 0x1A02, "(02024:00008) H:1A02 B:0207 S:0212");
    f.BridgedImage = Image("ZX-100 Deutsch", 0xCD);
    f.BridgedOutcome = 0;
    f.Image = {};
    f.Outcome = 121;
    f.Retries = 3;
    const std::string line = Line(Context("sim-1"), f);
    EXPECT_NE(line.find("\"image\":null,\"bridged\":{\"device\":{\"number1\":2024,\"number2\":8,\"hardware_id\":6658,"
                        "\"bootloader_id\":519,\"software_version\":530},\"id_text\":\"(02024:00008) H:1A02 B:0207 "
                        "S:0212\",\"image\":{\"name\":\"ZX-100 Deutsch\",\"version\":\"02.13\",\"sha256\":\"" +
                        Hex('c', 'd') +
                        "\"},\"outcome\":0},\"outcome\":121,\"outcome_text\":\"the catalogue has no firmware for "
                        "the device\",\"cause\":null,"),
              std::string::npos)
        << line;
}

// A failure names the cause of its deciding try; a device that needs nothing
// and an interrupted attempt have none.
TEST(RecordLine, CauseOnlyForAFailure) {
    struct Case {
        int Outcome;
        Cause Why;
        const char* Field;
    };
    // The outcome decides whether a cause is written, not the cause alone: 122 is given NoReply
    // and still yields null, while 1 with the same cause yields "no_reply".
    const Case cases[] = {
        {201, Cause::NoEcho, "\"outcome\":201,\"outcome_text\":\"a record of the firmware was not accepted\","
                             "\"cause\":\"no_echo\","},
        {201, Cause::Refused, "\"cause\":\"refused\","},
        {7, Cause::FrameCheck, "\"cause\":\"frame_check\","},
        {2, Cause::AdapterGone, "\"cause\":\"adapter_gone\","},
        {1, Cause::NoReply, "\"cause\":\"no_reply\","},
        {122, Cause::NoReply, "\"cause\":null,"},
        {0, Cause::None, "\"cause\":null,"},
        {InterruptedOutcome, Cause::Interrupted,
         "\"outcome\":300,\"outcome_text\":\"the attempt was interrupted before it ended\",\"cause\":null,"},
    };
    for (const auto& c : cases) {
        AttemptFacts f = DirectUpdate();
        f.Outcome = c.Outcome;
        f.Why = c.Why;
        const std::string line = Line(Context("sim-1"), f);
        EXPECT_NE(line.find(c.Field), std::string::npos) << c.Outcome << ": " << line;
    }
}

TEST(RecordLine, NoIdentityMeansNullDeviceTextAndImage) {
    AttemptFacts f = DirectUpdate();
    f.Device = {};
    f.Image = {};
    f.Outcome = 7;
    const std::string line = Line(Context("sim-2"), f);
    EXPECT_NE(line.find("\"device\":null,\"id_text\":null,\"image\":null,\"bridged\":null,\"outcome\":7,"),
              std::string::npos)
        << line;
}

TEST(RecordLine, NamesAreEscapedByteByByte) {
    struct Case {
        const char* Name;
        const char* Json;
    };
    const Case cases[] = {
        {"/dev/a\"b", "\"/dev/a\\\"b\""},
        {"/dev/a\\b", "\"/dev/a\\\\b\""},
        {"/dev/a\nb\x1b", "\"/dev/a\\u000ab\\u001b\""},
        {"/dev/\xc3\xa9", "\"/dev/\\u00c3\\u00a9\""},
    };
    for (const auto& c : cases) {
        const std::string line = Line(Context(c.Name), DirectUpdate());
        EXPECT_NE(line.find(std::string("\"station\":") + c.Json + ","), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;  // one line, whatever the name holds
    }
}

// The longest names the program takes, each byte escaped, still fit a line.
TEST(RecordLine, TheLongestNamesFitALine) {
    const std::string station(MaxStationName, '\x1b');
    const std::string host(MaxHostName, '\x01');
    // A quote is printable, so it may stand in these texts, and it doubles in length when escaped.
    // The control bytes used for station and host grow from one character to six.
    const std::string text(MaxOutsideText, '"');
    RecordContext c = Context(station.c_str());
    c.Host = host.c_str();
    c.Label = c.Operator = c.Lot = c.WorkOrder = text.c_str();
    AttemptFacts f = DirectUpdate();
    f.Bridged = true;
    f.BridgedDevice = f.Device;
    f.BridgedImage = f.Image;
    // Leaves the last byte as the zero set by DirectUpdate, so this is the longest name that is
    // still terminated.
    std::memset(f.TraceFile, '\x1b', sizeof f.TraceFile - 1);
    static char out[RecordLineSize];
    const size_t n = FormatRecordLine(c, f, out, sizeof out);
    // Rules out the 0 returned for a line that does not fit, which the upper bound alone would let
    // pass.
    EXPECT_GT(n, 6 * MaxStationName);
    EXPECT_LT(n, RecordLineSize);
}

// The head up to the end of the record id already takes 74 characters, so 64 bytes cannot hold it.
// The result must be 0 and an empty string, so that a caller never takes part of a line for a
// whole one.
TEST(RecordLine, LineThatDoesNotFitIsNotCut) {
    char out[64];
    EXPECT_EQ(FormatRecordLine(Context("sim-1"), DirectUpdate(), out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
}

TEST(RecordLine, UtcTimes) {
    struct Case {
        int64_t Ms;
        const char* Text;
    };
    // The rows cover the edges of the calendar: 2000 is a leap year, 2100 is not, so its 1 March
    // directly follows 28 February. For -1 the division must round down, giving the second before
    // 1970 with 999 ms; rounding towards zero would give second 0 with -1 ms.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400999, "2000-02-29T00:00:00.999Z"},
        {1798761599001, "2026-12-31T23:59:59.001Z"},
        {4107542400000, "2100-03-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        char text[UtcTextSize];
        FormatUtc(c.Ms, text);
        EXPECT_STREQ(text, c.Text);
    }
}

TEST(RecordLine, RecordIdIsTheBytesInHex) {
    // Small bytes such as 0x00 and 0x01 must keep their leading zero to make 32 digits, and bytes
    // from 0x80 up must not be widened as negative numbers.
    const uint8_t random[16] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x10, 0xab, 0xcd,
                                0xef, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde};
    char id[RecordIdSize];
    FormatRecordId(random, id);
    EXPECT_STREQ(id, "00017f80ff10abcdef123456789abcde");
}

TEST(RecordLine, OutsideTextsArePrintableAsciiOfAtMost64) {
    EXPECT_TRUE(IsOutsideTextValid("bench-1"));
    // 64 and 65 characters stand on either side of the limit.
    EXPECT_TRUE(IsOutsideTextValid(std::string(64, 'x').c_str()));
    EXPECT_FALSE(IsOutsideTextValid(std::string(65, 'x').c_str()));
    EXPECT_FALSE(IsOutsideTextValid("tab\there"));
    EXPECT_FALSE(IsOutsideTextValid("caf\xc3\xa9"));
    EXPECT_FALSE(IsOutsideTextValid("esc\x1b"));
}

// One table of classes for the record, the overview and the report.
TEST(OutcomeClasses, EachOutcomeHasItsClass) {
    // Class and cause are separate: outcome 1 is "repeated" rather than "failed", yet its line can
    // still name a cause.
    const struct {
        int Outcome;
        const char* Class;
    } cases[] = {{0, "done"},     {1, "repeated"},          {2, "failed"},  {7, "failed"},       {121, "not_in_catalogue"},
                 {122, "up_to_date"}, {201, "failed"}, {300, "interrupted"}, {55, "failed"}};
    for (const auto& c : cases) EXPECT_STREQ(OutcomeClassName(OutcomeClassOf(c.Outcome)), c.Class) << c.Outcome;
}

}  // namespace
