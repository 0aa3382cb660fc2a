// A station's scans: the scanner's bytes cut into scans and refusals, the
// attempts each scan belongs to, and `unit_serial` in the record line and
// back through the record's reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/station/scan_rules.h"
#include "record/attempt_record.h"
#include "recordread/line_reader.h"

namespace {

// What the scanner's bytes give: "scan:TEXT" or "refused:START/LENGTH".
std::vector<std::string> Feed(ScanLine& line, const std::string& bytes) {
    // Results are kept in arrival order, so a test can compare a whole run of bytes with one
    // expected list. Bytes that complete no line add nothing to it.
    std::vector<std::string> got;
    for (char b : bytes) {
        // The buffer is new for each byte, so an unfinished line has to live in the ScanLine and
        // not here.
        char text[ScanTextSize];
        size_t length = 0;
        switch (FeedScanByte(&line, b, text, &length)) {
        case ScanRead::Scan: got.push_back(std::string("scan:") + text); break;
        case ScanRead::Refused:
            // The kept text is capped at MaxOutsideText while the length counts the whole line: 65
            // characters give 64 of them and "/65". Building the string from a count, not from a
            // terminator, keeps a NUL among the refused bytes, as in "S\0N" with "/3".
            got.push_back("refused:" + std::string(text, std::min(length, MaxOutsideText)) + "/" +
                          std::to_string(length));
            break;
        case ScanRead::Nothing: break;
        }
    }
    return got;
}

TEST(ScanLines, OneScanALineEndedByCrOrLfAndAnythingElseRefused) {
    // The two sides of the length limit. '~' is also the last printable ASCII character, so the
    // longest scan tests the top of the accepted range too.
    const std::string longest(64, '~'), tooLong(65, 'A');
    const struct {
        const char* Name;
        std::string Bytes;
        std::vector<std::string> Got;
    } cases[] = {
        {"CR", "SN-0001\r", {"scan:SN-0001"}},
        {"LF", "SN-0001\n", {"scan:SN-0001"}},
        {"CR LF is one end", "SN-1\r\nSN-2\r\n", {"scan:SN-1", "scan:SN-2"}},
        {"blank lines are nothing", "\r\n\n\r", {}},
        {"a space is printable", " A B \n", {"scan: A B "}},
        {"64 characters", longest + "\r", {"scan:" + longest}},
        {"65 characters", tooLong + "\r", {"refused:" + std::string(64, 'A') + "/65"}},
        {"a control byte", "SN\x1b[2J\r", {"refused:SN\x1b[2J/6"}},
        {"a tab", "SN\t1\n", {"refused:SN\t1/4"}},
        {"a byte past ASCII", "caf\xE9\n", {"refused:caf\xE9/4"}},
        {"DEL", "SN\x7f\n", {"refused:SN\x7f/3"}},
        {"a NUL", std::string("S\0N\n", 4), {"refused:" + std::string("S\0N", 3) + "/3"}},
        {"the line after a refusal starts anew", tooLong + "\nSN-3\n", {"refused:" + std::string(64, 'A') + "/65", "scan:SN-3"}},
        {"no end yet", "SN-4", {}},
    };
    for (const auto& c : cases) {
        // Each case gets its own ScanLine, so bytes left without an end cannot run into another
        // case.
        ScanLine line;
        EXPECT_EQ(Feed(line, c.Bytes), c.Got) << c.Name;
    }
}

TEST(ScanLines, AScanSplitAcrossReadsIsOneScan) {
    // One ScanLine serves all three calls; the pieces "SN-", "00" and "7" come out as one scan
    // only when the CR arrives.
    ScanLine line;
    EXPECT_EQ(Feed(line, "SN-"), std::vector<std::string>{});
    EXPECT_EQ(Feed(line, "00"), std::vector<std::string>{});
    EXPECT_EQ(Feed(line, "7\r"), std::vector<std::string>{"scan:SN-007"});
}

// One step of a station: a scan, its device found, or its attempt's line
// written (a silent repeat or not), with the unit serial that line takes.
enum class Step { Scan, Found, Repeat, Ended };
struct Event {
    Step What;
    const char* Text;  // Scan: the scan; Repeat, Ended: the line's unit_serial
};

// Runs the steps in order on one UnitScan and checks the serial at each attempt's end. An attempt
// without a scan must give "", not null, as EXPECT_STREQ tells the two apart.
void Play(const char* name, const std::vector<Event>& events) {
    UnitScan scan;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        switch (e.What) {
        case Step::Scan: ScanArrived(&scan, e.Text); break;
        case Step::Found: ScanDeviceFound(&scan); break;
        case Step::Repeat:
        case Step::Ended:
            // The serial is read before ScanAttemptEnded is called, because that call ends the
            // attempt the serial belongs to and is told whether the scan must last for another.
            EXPECT_STREQ(AttemptUnitSerial(scan), e.Text) << name << ", step " << i;
            ScanAttemptEnded(&scan, e.What == Step::Repeat);
            break;
        }
    }
}

TEST(UnitScans, AScanBelongsToTheNextDevicesAttemptsUntilOneThatIsNoSilentRepeatEnds) {
    using enum Step;
    Play("before the device", {{Scan, "SN-1"}, {Found, ""}, {Ended, "SN-1"}, {Found, ""}, {Ended, ""}});
    // SN-2 arrives after the first device was found, so that attempt's line stays empty and the
    // second device's line carries it.
    Play("during an attempt: the next device's",
         {{Found, ""}, {Scan, "SN-2"}, {Ended, ""}, {Found, ""}, {Ended, "SN-2"}});
    Play("after an attempt, before the next device",
         {{Scan, "SN-1"}, {Found, ""}, {Ended, "SN-1"}, {Scan, "SN-2"}, {Found, ""}, {Ended, "SN-2"}});
    Play("silent repeats keep the unit's scan",
         {{Scan, "SN-1"}, {Found, ""}, {Repeat, "SN-1"}, {Found, ""}, {Repeat, "SN-1"}, {Found, ""}, {Ended, "SN-1"},
          {Found, ""}, {Ended, ""}});
    // Two scans are held at once here: SN-1 stays with its unit through the repeat and the real
    // end, and only then does SN-2 go to the next device.
    Play("a scan during a silent repeat waits for the unit after",
         {{Scan, "SN-1"}, {Found, ""}, {Scan, "SN-2"}, {Repeat, "SN-1"}, {Found, ""}, {Ended, "SN-1"}, {Found, ""},
          {Ended, "SN-2"}});
    Play("a newer scan before the device replaces the older",
         {{Scan, "SN-1"}, {Scan, "SN-2"}, {Found, ""}, {Ended, "SN-2"}});
    // Steps carry no result, so a failed attempt is an ordinary Ended: it uses up the scan, and
    // the next attempt's line has none.
    Play("a unit plugged in again after a failure has no scan",
         {{Scan, "SN-1"}, {Found, ""}, {Ended, "SN-1"}, {Found, ""}, {Ended, ""}});
}

AttemptFacts Facts(bool scanner, const char* serial) {
    AttemptFacts f = {};
    f.StartedMs = 1766290800123;
    f.EndedMs = 1766290831456;
    f.HasScanner = scanner;
    // The serial is cut to the field's size if too long, and is terminated either way.
    std::snprintf(f.UnitSerial, sizeof f.UnitSerial, "%s", serial);
    return f;
}

TEST(UnitScans, TheRecordLineEndsWithUnitSerialOnlyAtAStationWithAScannerAndItsReaderTakesIt) {
    RecordContext c = {};
    c.RecordId = "00112233445566778899aabbccddeeff";
    c.Host = "pc";
    c.Station = "/dev/ttyUSB0";
    c.ProgramName = "zepran";
    c.ProgramVersion = "1.2";
    c.ProgramBuild = "x";
    c.Catalogue = "6b";
    const struct {
        bool Scanner;
        const char* Serial;
        const char* End;  // how the line ends
        // What the reader should give back. A line without the field and one with null both read
        // as nullopt; the last case must come back with its quotes and backslash unescaped.
        TextFact Read;
    } cases[] = {
        {false, "", R"("work_order":null})", std::nullopt},
        {true, "", R"("work_order":null,"unit_serial":null})", std::nullopt},
        {true, "SN \"7\"\\x", R"("work_order":null,"unit_serial":"SN \"7\"\\x"})", "SN \"7\"\\x"},
    };
    RecordLineReader reader;
    for (const auto& t : cases) {
        char out[RecordLineSize];
        const size_t n = FormatRecordLine(c, Facts(t.Scanner, t.Serial), out, sizeof out);
        // This also protects the n - 1 below, which would wrap around at zero.
        ASSERT_GT(n, 0u);
        const std::string line(out, n - 1);  // without its line feed
        // The expected end includes the closing brace, so it proves that nothing follows
        // work_order without a scanner, and that unit_serial comes last with one.
        EXPECT_TRUE(line.ends_with(t.End)) << line;
        RecordFacts facts;
        ASSERT_TRUE(reader.Read(line, facts)) << reader.Why();
        EXPECT_EQ(facts.UnitSerial, t.Read) << line;
    }
    RecordFacts facts;
    // Here unit_serial is the bare number 7, neither text nor null, and Read must return false for
    // the line.
    EXPECT_FALSE(reader.Read(R"({"station":"s","started":"2026-12-21T04:20:00.123Z","ended":"2026-12-21T04:20:01.123Z",)"
                             R"("outcome":0,"seconds":1,"unit_serial":7})",
                             facts));
}

}  // namespace
