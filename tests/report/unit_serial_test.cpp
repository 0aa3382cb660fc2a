// The scanned unit serial in the report: the --unit filter and the failed
// units' list, from record lines through the record's reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/figures.h"
#include "report/filters.h"
#include "report/html_report.h"
#include "report/record_reader.h"
#include "report/text_report.h"

namespace {

// An attempt of device 2024:`number2` at 06:`minute`, with its outcome and,
// when not null, its unit_serial.
std::string Line(int minute, int number2, int outcome, const char* serial) {
    char text[512];
    std::snprintf(text, sizeof text,
                  R"({"format":2,"host":"h","station":"sim-1","started":"2026-12-21T06:%02d:00.000Z",)"
                  R"("ended":"2026-12-21T06:%02d:30.000Z","device":{"number1":2024,"number2":%d},)"
                  R"("id_text":"(02024:%05d) H:1A01 B:0207 S:0212","outcome":%d,"seconds":30%s%s%s})",
                  minute, minute, number2, number2, outcome, serial ? R"(,"unit_serial":")" : "", serial ? serial : "",
                  serial ? "\"" : "");
    return text;
}

struct Shift {
    std::vector<std::string> Lines = {
        Line(10, 1, 201, "SN-1"),  // fails, then done: in the list, now done
        Line(11, 1, 0, "SN-1"),
        Line(12, 2, 0, "SN-2"),
        Line(13, 3, 201, nullptr),  // no scan
        Line(14, 4, 7, "SN-<4>"),
        Line(15, 5, 201, "SN-5"),
        Line(16, 5, 201, nullptr),  // plugged in again without a new scan
        // A bridge unit scanned, done, its device behind failed: that device is no scanned unit.
        R"({"format":2,"host":"h","station":"sim-1","started":"2026-12-21T06:17:00.000Z",)"
        R"("ended":"2026-12-21T06:17:30.000Z","device":{"number1":2024,"number2":6},)"
        R"("id_text":"(02024:00006) H:1A01 B:0207 S:0212","bridged":{"device":{"number1":2024,"number2":7},)"
        R"("id_text":"(02024:00007) H:1A01 B:0207 S:0212","outcome":201},"outcome":0,"seconds":30,)"
        R"("unit_serial":"SN-6"})",
    };
    RecordSet Set;
    Shift() {
        std::vector<RecordText> texts;
        for (size_t i = 0; i < Lines.size(); ++i) texts.push_back({Lines[i], "x", long(i + 1), {}});
        RecordReader reader(Set);
        reader.Read(texts);
    }
};

TEST(UnitSerials, UnitSelectsTheAttemptsOfTheScannedUnits) {
    const Shift s;
    ASSERT_EQ(s.Set.Attempts.size(), s.Lines.size());
    const struct {
        std::vector<std::string> Units;
        std::vector<long> Lines;
    } cases[] = {
        {{}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{"SN-1"}, {1, 2}},
        {{"SN-2", "SN-5"}, {3, 6}},
        {{"SN-9"}, {}},
        {{""}, {}},  // no scan is no serial to ask for
    };
    for (const auto& c : cases) {
        Filters only;
        only.Units = c.Units;
        std::vector<long> got;
        for (const Attempt* a : SelectAttempts(s.Set, only)) got.push_back(a->Line);
        EXPECT_EQ(got, c.Lines) << (c.Units.empty() ? "none" : c.Units[0]);
    }
}

TEST(UnitSerials, TheFailedUnitsListShowsEachUnitsSerial) {
    setenv("TZ", "UTC", 1);
    tzset();
    const Shift s;
    // Now: the day after the attempts, so the whole shift has passed.
    const Figures f = ComputeFigures(SelectAttempts(s.Set, {}), ReportSpan{.NowMs = 1797897600000});
    std::vector<std::string> got;
    for (const FailedUnit& u : f.FailedUnits) got.push_back(u.Device.IdText + " " + u.UnitSerial);
    const std::vector<std::string> want = {
        "(02024:00003) H:1A01 B:0207 S:0212 ",
        "(02024:00004) H:1A01 B:0207 S:0212 SN-<4>",
        "(02024:00005) H:1A01 B:0207 S:0212 SN-5",
        "(02024:00007) H:1A01 B:0207 S:0212 ",
        "(02024:00001) H:1A01 B:0207 S:0212 SN-1",
    };
    EXPECT_EQ(got, want);
    const std::string text = TextReport(f, DescribeSource(s.Set, {}));
    EXPECT_NE(text.find("\n  (02024:00003) H:1A01 B:0207 S:0212  1 failure, last "), std::string::npos) << text;
    EXPECT_NE(text.find("\n  (02024:00004) H:1A01 B:0207 S:0212  unit SN-<4>  1 failure, last "), std::string::npos)
        << text;
    const std::string html = HtmlReport(f, DescribeSource(s.Set, {}));
    EXPECT_NE(html.find("(02024:00004) H:1A01 B:0207 S:0212<br>SN-&lt;4&gt;"), std::string::npos);
}

}  // namespace
