// Simulated attempts against a record written out by hand
// (tests/report/simulated.jsonl), every expected number worked out by hand:
// left out of every figure unless asked for, and said so on every output.
//
// The record (UTC, 2026-12-22; Dn is device 2024:n):
//   1  /dev/ttyUSB0 "bench-1"  06:10  D1 done 30 s
//   2  sim-1, simulated        06:12  D2 done 30 s
//   3  sim-1, simulated        06:14  D3 201 refused
//   4  /dev/ttyUSB0            06:20  D4 201 no_reply
//   5  /dev/ttyUSB0            07:00  D4 done 32 s
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "report/csv_report.h"
#include "report/figures.h"
#include "report/filters.h"
#include "report/html_report.h"
#include "report/presentation.h"
#include "report/record_files.h"
#include "report/record_reader.h"
#include "report/text_report.h"
#include "report/times.h"

namespace {
struct Made {
    RecordSet Set;
    Figures F;
};

Made Report(const Filters& only) {
    setenv("TZ", "UTC", 1);
    tzset();
    Made m;
    RecordReader reader(m.Set);
    const LineError e = ReadRecordFile(ZEPRAN_REPORT_SIMULATED, reader);
    EXPECT_FALSE(e) << e.Text();
    int64_t now = 0;
    EXPECT_TRUE(ParseRecordTime("2026-12-22T12:00:00Z", now));
    long simulated = -1;
    const std::vector<const Attempt*> chosen = SelectAttempts(m.Set, only, &simulated);
    m.F = ComputeFigures(chosen, ReportSpan{only.HasSince, only.HasUntil, only.SinceMs, only.UntilMs, now}, -1);
    m.F.Simulated = simulated;
    m.F.SimulatedCounted = only.IncludeSimulated;
    return m;
}

std::string LineRow(const std::string& csv) {
    const size_t at = csv.find("\r\nline,");
    return at == std::string::npos ? "" : csv.substr(at + 2, csv.find("\r\n", at + 2) - at - 2);
}
}  // namespace

TEST(ReportSimulated, LeftOutOfEveryFigureUnlessAskedFor) {
    const struct {
        bool Include;
        const char* Station;  // the name of each station shown, and its attempts
        long Attempts, Devices, FirstPass, Units, Failed;
        const char* Text;  // the terminal's line about them
        const char* CsvEnd;  // the line row's columns left out and counted, then no event's
    } cases[] = {
        // D1 passed first, D4 failed first and then passed.
        {false, "/dev/ttyUSB0 3", 3, 2, 1, 2, 1,
         "Simulated attempts left out: 2 simulated attempts (--include-simulated counts them)\n", ",2,0,,,,,"},
        // D2 and D3 count as real: D2 passed first, D3 failed.
        {true, "/dev/ttyUSB0 3 sim-1 2", 5, 4, 2, 3, 2,
         "Simulated attempts counted as real (--include-simulated): 2 simulated attempts\n", ",0,2,,,,,"},
    };
    for (const auto& c : cases) {
        Filters only;
        only.IncludeSimulated = c.Include;
        const Made m = Report(only);
        EXPECT_EQ(m.Set.Attempts.size(), 5u);  // read all the same
        std::string stations;
        for (const StationFigures& s : m.F.Stations)
            stations += (stations.empty() ? "" : " ") + s.Station + " " + std::to_string(s.Attempts);
        EXPECT_EQ(stations, c.Station) << c.Include;
        EXPECT_EQ(m.F.Line.Attempts, c.Attempts) << c.Include;
        EXPECT_EQ(m.F.Line.Devices.Devices, c.Devices) << c.Include;
        EXPECT_EQ(m.F.Line.Devices.FirstPass, c.FirstPass) << c.Include;
        EXPECT_EQ(m.F.Line.Units, c.Units) << c.Include;
        EXPECT_EQ(m.F.Failures, c.Failed) << c.Include;
        const std::string text = TextReport(m.F, DescribeSource(m.Set, {}));
        EXPECT_NE(text.find(c.Text), std::string::npos) << text;
        const std::string row = LineRow(CsvReport(m.F));
        EXPECT_EQ(row.substr(row.size() - std::string(c.CsvEnd).size()), c.CsvEnd) << row;
        const std::string html = HtmlReport(m.F, DescribeSource(m.Set, {}));
        // The same words in the page's head, after "Simulated attempts ".
        const std::string words = std::string(c.Text).substr(19, std::string(c.Text).size() - 20);
        EXPECT_NE(html.find("; simulated attempts " + words + "</p>"), std::string::npos) << html.substr(0, 1500);
    }
}

// Another filter applies first: what is said left out is what would have
// counted; none left out says nothing, unless they were asked for.
TEST(ReportSimulated, TheNumberLeftOutIsOfTheAttemptsTheFiltersChose) {
    const struct {
        const char* Station;
        bool Include;
        long Simulated;
        const char* Said;  // "" for no line at all
    } cases[] = {
        {"sim-1", false, 2, "Simulated attempts left out: 2 simulated attempts"},
        {"bench-1", false, 0, ""},
        {"bench-1", true, 0, "Simulated attempts counted as real (--include-simulated): 0 simulated attempts"},
    };
    for (const auto& c : cases) {
        Filters only;
        only.Stations = {c.Station};
        only.IncludeSimulated = c.Include;
        const Made m = Report(only);
        EXPECT_EQ(m.F.Simulated, c.Simulated) << c.Station;
        const std::string text = TextReport(m.F, DescribeSource(m.Set, {}));
        if (*c.Said) {
            EXPECT_NE(text.find(c.Said), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("imulated"), std::string::npos) << text;
        }
    }
}
