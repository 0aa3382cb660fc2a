// The board's figures over the report's shift written out by hand
// (tests/report/shift.jsonl, UTC 2026-12-21): the shift so far, as of a
// moment, and the same figures as the report's over the same span.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "board/figures_adapter.h"
#include "board/update.h"
#include "report/figures.h"
#include "report/filters.h"
#include "report/record_files.h"
#include "report/record_reader.h"
#include "report/times.h"

namespace {
int64_t Utc(const char* text) {
    int64_t ms = 0;
    EXPECT_TRUE(ParseRecordTime(text, ms)) << text;
    return ms;
}

struct Shift {
    RecordSet Set;
    Shift() {
        setenv("TZ", "UTC", 1);
        tzset();
        RecordReader reader(Set);
        const LineError e = ReadRecordFile(ZEPRAN_REPORT_SHIFT, reader);
        EXPECT_FALSE(e) << e.Text();
    }
};

std::string Last(const BoardStation& s) {
    return s.Name + " " + std::to_string(s.LastOutcome) + " " + LocalTimeText(s.LastEndedMs, "%H:%M") + " " +
           std::to_string(s.Units) + "/" + std::to_string(s.Devices);
}

TEST(BoardFigures, TheShiftSoFarAsOfAMoment) {
    const Shift shift;
    struct Case {
        const char* Name;
        const char* From;
        const char* Now;
        long Attempts, Units, Devices, FirstPass;
        double UnitsPerHour;
        std::vector<std::string> Stations;
    };
    const Case cases[] = {
        // The whole shift: the report's line figures, over eight hours.
        {"at the shift's end", "2026-12-21T06:00:00Z", "2026-12-21T14:00:00Z", 15, 8, 11, 6, 1.0,
         {"sim-3 2 07:45 1/2", "bench-1 300 08:15 4/5", "sim-2 0 08:30 3/5"}},
        // What ended after the moment is not there yet.
        {"at 07:05", "2026-12-21T06:00:00Z", "2026-12-21T07:05:00Z", 7, 4, 5, 3, 4 * 60.0 / 65,
         {"bench-1 0 06:42 3/3", "sim-2 201 07:00 1/2"}},
        // What ended before the shift began belongs to the one before.
        {"from 06:30", "2026-12-21T06:30:00Z", "2026-12-21T14:00:00Z", 11, 5, 8, 4, 5 / 7.5,
         {"sim-3 2 07:45 1/2", "bench-1 300 08:15 2/3", "sim-2 0 08:30 2/4"}},
    };
    for (const Case& c : cases) {
        const BoardFigures b = FiguresForBoard(shift.Set, Utc(c.From), Utc("2026-12-21T14:00:00Z"), Utc(c.Now));
        EXPECT_EQ(b.Attempts, c.Attempts) << c.Name;
        EXPECT_EQ(b.Units, c.Units) << c.Name;
        EXPECT_EQ(b.Devices, c.Devices) << c.Name;
        EXPECT_EQ(b.FirstPass, c.FirstPass) << c.Name;
        EXPECT_NEAR(b.UnitsPerHour, c.UnitsPerHour, 1e-9) << c.Name;
        std::vector<std::string> stations;
        for (const BoardStation& s : b.Stations) stations.push_back(Last(s));
        EXPECT_EQ(stations, c.Stations) << c.Name;
    }
}

// A board and a report of the same span agree.
TEST(BoardFigures, TheReportsFiguresOverTheSameSpan) {
    const Shift shift;
    Filters span;
    span.HasSince = span.HasUntil = true;
    span.SinceMs = Utc("2026-12-21T06:30:00Z");
    span.UntilMs = Utc("2026-12-21T08:10:00Z");
    const Figures f = ComputeFigures(SelectAttempts(shift.Set, span), true, span.SinceMs, true, span.UntilMs);
    const BoardFigures b = FiguresForBoard(shift.Set, span.SinceMs, span.UntilMs, span.UntilMs);
    EXPECT_EQ(b.Attempts, f.Attempts);
    EXPECT_EQ(b.Units, f.Line.Units);
    EXPECT_EQ(b.Devices, f.Line.Devices);
    EXPECT_EQ(b.FirstPass, f.Line.FirstPass);
    EXPECT_DOUBLE_EQ(b.FpyPercent, Percent(f.Line.FirstPass, f.Line.Devices));
    ASSERT_EQ(b.Stations.size(), f.Stations.size());
    for (size_t i = 0; i < b.Stations.size(); ++i) {
        EXPECT_EQ(b.Stations[i].Units, f.Stations[i].Units) << i;
        EXPECT_DOUBLE_EQ(b.Stations[i].FpyPercent, Percent(f.Stations[i].FirstPass, f.Stations[i].Devices)) << i;
    }
    ASSERT_FALSE(f.Pareto.empty());
    EXPECT_EQ(b.Losses[0].Count, f.Pareto[0].Count);
    EXPECT_EQ(b.Losses[0].Cause, f.Pareto[0].Cause);
}

TEST(BoardFigures, TopLossesAndTheLastFailuresLatestFirst) {
    const Shift shift;
    const BoardFigures b =
        FiguresForBoard(shift.Set, Utc("2026-12-21T06:00:00Z"), Utc("2026-12-21T14:00:00Z"), Utc("2026-12-21T14:00:00Z"));
    std::vector<std::string> losses;
    for (const BoardLoss& l : b.Losses) losses.push_back(CauseShown(l.Cause) + " " + std::to_string(l.Count));
    EXPECT_EQ(losses, (std::vector<std::string>{"no_reply 2", "- 1", "no_reply 1", "frame_check 1", "- 1"}));
    EXPECT_EQ(b.Losses[0].OutcomeText, "a record of the firmware was not accepted");
    std::vector<std::string> failures;
    for (const BoardFailure& f : b.Failures)
        failures.push_back(f.Unit.substr(0, 13) + " " + LocalTimeText(f.AtMs, "%H:%M") + " " + f.Stations +
                           (f.StillFailing ? " still failing" : " passed since"));
    // D8 failed at sim-3 and was done at sim-1 afterwards.
    EXPECT_EQ(failures, (std::vector<std::string>{"(02024:00009) 08:15 bench-1 still failing",
                                                   "(02024:00008) 07:45 sim-3 passed since",
                                                   "(02024:00005) 07:08 sim-2 still failing",
                                                   "(02024:00002) 06:20 bench-1 passed since"}));
}

// A record's text reaches the page as data, whatever its bytes: the update
// is one JSON object, bytes that are not UTF-8 made U+FFFD.
TEST(BoardUpdate, TextsFromARecordAreDataWhateverTheirBytes) {
    setenv("TZ", "UTC", 1);
    tzset();
    BoardFigures b;
    BoardStation s;
    s.Name = "<img src=x onerror=alert(1)>";
    s.Station = std::string("bad \xff\xfe utf-8");
    s.LastCause = "</script><script>alert(2)</script>";
    b.Stations.push_back(s);
    BoardStatus status;
    status.Shift = {"early", Utc("2026-12-21T06:00:00Z"), Utc("2026-12-21T14:00:00Z")};
    status.Stale = true;
    status.StaleSinceMs = Utc("2026-12-21T07:30:05Z");
    status.Problem = "the database cannot be reached";
    const std::string text = UpdateJson(b, status);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "an update is one line of the stream";
    const nlohmann::json u = nlohmann::json::parse(text);
    EXPECT_EQ(u["stations"][0]["name"], "<img src=x onerror=alert(1)>");
    EXPECT_EQ(u["stations"][0]["station"], "bad \xef\xbf\xbd\xef\xbf\xbd utf-8");
    EXPECT_EQ(u["stations"][0]["last_cause"], "</script><script>alert(2)</script>");
    EXPECT_EQ(u["stale_since_text"], "07:30:05");
    EXPECT_TRUE(u["read_at"].is_null());
    EXPECT_TRUE(u["target_fpy"].is_null());
    EXPECT_TRUE(u["line"]["fpy"].is_null());
}
}  // namespace
