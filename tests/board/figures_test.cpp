// The board's figures over the report's shift written out by hand
// (tests/report/shift.jsonl, UTC 2026-12-21; tests/report/figures_test.cpp
// lists its lines): the shift so far as of a moment, worked out by hand on
// the report's definitions, and the same figures as the report's over the
// same span, its shifts and target read from the same report.conf.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "board/figures_adapter.h"
#include "board/options.h"
#include "board/shift.h"
#include "board/update.h"
#include "report/figures.h"
#include "report/filters.h"
#include "report/options.h"
#include "report/presentation.h"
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
    // The rows the database held at `nowMs`: those that had ended by then.
    RecordSet HeldAt(int64_t nowMs) const {
        RecordSet held = Set;
        std::erase_if(held.Attempts, [&](const Attempt& a) { return a.EndedMs > nowMs; });
        return held;
    }
};

// A station as the page shows it: its last result, when, and the shift's
// units and first-pass yield there (! below the target).
std::string Row(const BoardStation& s) {
    return s.Name + " " + s.LastWords + " " + LocalTimeText(s.LastEndedMs, "%H:%M") + ", units " +
           std::to_string(s.Units) + ", first pass " + std::to_string(s.Devices.FirstPass) + "/" +
           std::to_string(s.Devices.Worked) + " " + PercentText(s.FpyPercent) + (s.BelowTarget ? " !" : "");
}

TEST(BoardFigures, TheShiftSoFarAsOfAMoment) {
    const Shift shift;
    struct Case {
        const char* Name;
        const char* From;
        const char* Now;
        double Target;
        long Attempts, Units, Devices, Worked, FirstPass, Stops;
        const char* Fpy;
        bool BelowTarget;
        double UnitsPerHour;  // -1: no time passed
        std::vector<std::string> Stations;
    };
    const Case cases[] = {
        // The whole shift: D8 counts once, by its first result (failed at
        // sim-3); D6 (up to date) and D9 (only stopped) are kept out of the
        // yields; 8 units over the 8 hours.
        {"at the shift's end", "2026-12-21T06:00:00Z", "2026-12-21T14:00:00Z", -1, 15, 8, 11, 9, 6, 1, "66.7 %", false,
         1.0,
         {"sim-3 final record not acknowledged 07:45, units 1, first pass 1/2 50.0 %",
          "bench-1 interrupted 08:15, units 4, first pass 3/4 75.0 %",
          "sim-2 done 08:30, units 3, first pass 3/4 75.0 %"}},
        // What the database held at 07:05: 4 units over the 65 minutes that
        // passed. At the target is not below it; under it is.
        {"at 07:05", "2026-12-21T06:00:00Z", "2026-12-21T07:05:00Z", 60, 7, 4, 5, 5, 3, 0, "60.0 %", false,
         4 * 60.0 / 65,
         {"bench-1 done 06:42, units 3, first pass 2/3 66.7 %",
          "sim-2 record not accepted: frame check 07:00, units 1, first pass 1/2 50.0 % !"}},
        // What ended before the shift began belongs to the one before: D8's
        // first result at sim-1 is done there. 5 units over 7.5 hours.
        {"from 06:30", "2026-12-21T06:30:00Z", "2026-12-21T14:00:00Z", 70, 11, 5, 8, 6, 4, 1, "66.7 %", true, 5 / 7.5,
         {"sim-3 final record not acknowledged 07:45, units 1, first pass 1/2 50.0 % !",
          "bench-1 interrupted 08:15, units 2, first pass 2/2 100.0 %",
          "sim-2 done 08:30, units 2, first pass 2/3 66.7 % !"}},
        // The shift has just begun: no attempt, no time passed, no yield.
        {"at the shift's start", "2026-12-21T06:00:00Z", "2026-12-21T06:00:00Z", 95, 0, 0, 0, 0, 0, 0, "-", false, -1,
         {}},
    };
    for (const Case& c : cases) {
        const int64_t now = Utc(c.Now);
        const BoardFigures b =
            FiguresForBoard(shift.HeldAt(now), Utc(c.From), Utc("2026-12-21T14:00:00Z"), now, c.Target);
        EXPECT_EQ(b.Attempts, c.Attempts) << c.Name;
        EXPECT_EQ(b.Units, c.Units) << c.Name;
        EXPECT_EQ(b.Devices.Devices, c.Devices) << c.Name;
        EXPECT_EQ(b.Devices.Worked, c.Worked) << c.Name;
        EXPECT_EQ(b.Devices.FirstPass, c.FirstPass) << c.Name;
        EXPECT_EQ(b.Stops, c.Stops) << c.Name;
        EXPECT_EQ(PercentText(b.FpyPercent), c.Fpy) << c.Name;
        EXPECT_EQ(b.BelowTarget, c.BelowTarget) << c.Name;
        EXPECT_EQ(b.TargetFpy, c.Target) << c.Name;
        EXPECT_NEAR(b.UnitsPerHour, c.UnitsPerHour, 1e-9) << c.Name;
        std::vector<std::string> stations;
        for (const BoardStation& s : b.Stations) stations.push_back(Row(s));
        EXPECT_EQ(stations, c.Stations) << c.Name;
    }
}

TEST(BoardFigures, TopReasonsOfTheYieldLossAndTheLastFailuresLatestFirst) {
    const Shift shift;
    const int64_t now = Utc("2026-12-21T14:00:00Z");
    const BoardFigures b = FiguresForBoard(shift.Set, Utc("2026-12-21T06:00:00Z"), now, now, -1);
    // Each of the 5 devices that did not pass first, once, by its first
    // result in words: the failures, then those kept out of the yields.
    std::vector<std::string> losses;
    for (const BoardLoss& l : b.Losses)
        losses.push_back(std::to_string(l.Devices) + " " + l.Words + " " + PercentText(l.SharePercent) +
                         (l.InYield ? "" : " (kept out)"));
    EXPECT_EQ(losses, (std::vector<std::string>{"1 final record not acknowledged 20.0 %",
                                                 "1 record not accepted: frame check 20.0 %",
                                                 "1 record not accepted: no reply 20.0 %",
                                                 "1 up to date 20.0 % (kept out)", "1 interrupted 20.0 % (kept out)"}));
    // D9's operator stop is no failure; D8 failed at sim-3 and was done at
    // sim-1 afterwards, D2 was done at its second attempt.
    std::vector<std::string> failures;
    for (const BoardFailure& f : b.Failures)
        failures.push_back(f.Unit.substr(0, 13) + " " + LocalTimeText(f.AtMs, "%H:%M") + " " + f.Stations + " " +
                           f.Words + (f.StillFailing ? ", still failing" : ", passed since"));
    EXPECT_EQ(failures,
              (std::vector<std::string>{"(02024:00008) 07:45 sim-3 final record not acknowledged, passed since",
                                        "(02024:00005) 07:08 sim-2 record not accepted: no reply, still failing",
                                        "(02024:00002) 06:20 bench-1 record not accepted: no reply, passed since"}));
}

// A board and a report of the same span agree: the report's figures as
// zepran-report --shift NAME makes them, and the board's over the shift it
// follows, both from one report.conf, at the same moment. The report counts
// a row that ended after now (a station's clock ahead), and so does the board.
TEST(BoardFigures, TheReportsFiguresOverTheSameShift) {
    const Shift shift;
    const std::string conf = testing::TempDir() + "board-figures-report.conf";
    struct Case {
        const char* Conf;
        const char* Now;
        const char* ReportShift;  // the report's --shift for the shift the board follows
    };
    const Case cases[] = {
        {"shift early = 06:00-14:00\nshift late = 14:00-22:00\nshift night = 22:00-06:00\ntarget-fpy = 70\n",
         "2026-12-21T07:05:00Z", "early"},
        {"shift early = 06:30-14:00\ntarget-fpy = 66.7\n", "2026-12-21T08:10:00Z", "early"},
        // Between shifts: the one that finished, whole.
        {"shift morning = 06:00-08:00\nshift evening = 18:00-22:00\n", "2026-12-21T12:00:00Z", "morning"},
    };
    for (const Case& c : cases) {
        {
            std::ofstream(conf) << c.Conf;
        }
        const int64_t now = Utc(c.Now);
        ReportOptions r;
        std::vector<std::string> reportArgs = {"zepran-report", "--config", conf, "--shift", c.ReportShift, "x.jsonl"};
        std::vector<char*> rargv;
        for (std::string& a : reportArgs) rargv.push_back(a.data());
        ASSERT_FALSE(ParseReportOptions(int(rargv.size()), rargv.data(), now, r)) << c.Conf;
        const ReportSpan span{r.Only.HasSince, r.Only.HasUntil, r.Only.SinceMs, r.Only.UntilMs, now};
        const Figures f = ComputeFigures(SelectAttempts(shift.Set, r.Only), span, r.TargetFpy);

        BoardOptions o;
        std::vector<std::string> boardArgs = {"zepran-board", "--db", "dbname=zepran", "--report-config", conf};
        std::vector<char*> bargv;
        for (std::string& a : boardArgs) bargv.push_back(a.data());
        ASSERT_FALSE(ParseBoardOptions(int(bargv.size()), bargv.data(), &o)) << c.Conf;
        const ShiftSpan s = CurrentShift(o.Report.Shifts, now);
        EXPECT_EQ(s.Name, c.ReportShift) << c.Conf;
        EXPECT_EQ(s.FromMs, r.Only.SinceMs) << c.Conf;
        EXPECT_EQ(s.ToMs, r.Only.UntilMs) << c.Conf;
        const BoardFigures b = FiguresForBoard(shift.Set, s.FromMs, s.ToMs, now, o.TargetFpy);

        EXPECT_EQ(b.TargetFpy, f.TargetFpy) << c.Conf;
        EXPECT_EQ(b.Attempts, f.Attempts) << c.Conf;
        EXPECT_EQ(b.Units, f.Line.Units) << c.Conf;
        EXPECT_EQ(b.FailedAttempts, f.Failures) << c.Conf;
        EXPECT_EQ(b.Stops, f.Stops) << c.Conf;
        EXPECT_EQ(b.Devices.Devices, f.Line.Devices.Devices) << c.Conf;
        EXPECT_EQ(b.Devices.Worked, f.Line.Devices.Worked) << c.Conf;
        EXPECT_EQ(b.Devices.FirstPass, f.Line.Devices.FirstPass) << c.Conf;
        EXPECT_EQ(PercentText(b.FpyPercent), PercentText(FirstPassYield(f.Line))) << c.Conf;
        EXPECT_EQ(b.BelowTarget, f.Line.BelowTarget) << c.Conf;
        EXPECT_EQ(b.UnitsPerHour, f.UnitsPerHour) << c.Conf;
        EXPECT_EQ(b.RateToMs - b.RateFromMs, f.RateToMs - f.RateFromMs) << c.Conf;
        ASSERT_EQ(b.Stations.size(), f.Stations.size()) << c.Conf;
        for (size_t i = 0; i < b.Stations.size(); ++i) {
            const BoardStation& bs = b.Stations[i];
            const StationFigures& rs = f.Stations[i];
            EXPECT_EQ(bs.Name, StationShortName(rs)) << c.Conf;
            EXPECT_EQ(bs.Units, rs.Units) << bs.Name;
            EXPECT_EQ(bs.Devices.Worked, rs.Devices.Worked) << bs.Name;
            EXPECT_EQ(bs.Devices.FirstPass, rs.Devices.FirstPass) << bs.Name;
            EXPECT_EQ(bs.BelowTarget, rs.BelowTarget) << bs.Name;
            EXPECT_EQ(PercentText(bs.FpyPercent), PercentText(FirstPassYield(rs))) << bs.Name;
        }
        ASSERT_EQ(b.Losses.size(), std::min<size_t>(f.Losses.size(), MaxLosses)) << c.Conf;
        for (size_t i = 0; i < b.Losses.size(); ++i) {
            EXPECT_EQ(b.Losses[i].Words, f.Losses[i].Words) << c.Conf;
            EXPECT_EQ(b.Losses[i].Devices, f.Losses[i].Devices) << c.Conf;
            EXPECT_EQ(b.Losses[i].SharePercent, f.Losses[i].SharePercent) << c.Conf;
        }
        EXPECT_EQ(b.Failures.size(), std::min<size_t>(f.FailedUnits.size(), MaxFailures)) << c.Conf;
    }
    std::remove(conf.c_str());
}

// What the page is sent of the figures, by name: the page builds its text
// from these and divides nothing itself.
TEST(BoardUpdate, TheFiguresAsThePageGetsThem) {
    const Shift shift;
    const int64_t now = Utc("2026-12-21T07:05:00Z");
    const BoardFigures b = FiguresForBoard(shift.HeldAt(now), Utc("2026-12-21T06:00:00Z"),
                                           Utc("2026-12-21T14:00:00Z"), now, 60);
    BoardStatus status;
    status.Shift = {"early", Utc("2026-12-21T06:00:00Z"), Utc("2026-12-21T14:00:00Z"), Utc("2026-12-21T14:00:00Z")};
    status.NowMs = now;
    const nlohmann::json u = nlohmann::json::parse(UpdateJson(b, status));
    EXPECT_EQ(u["target_fpy"], 60.0);
    const nlohmann::json& line = u["line"];
    EXPECT_EQ(line["attempts"], 7);
    EXPECT_EQ(line["units"], 4);
    EXPECT_EQ(line["failed_attempts"], 2);
    EXPECT_EQ(line["devices"]["devices"], 5);
    EXPECT_EQ(line["devices"]["worked"], 5);
    EXPECT_EQ(line["devices"]["first_pass"], 3);
    EXPECT_EQ(line["fpy"], 60.0);
    EXPECT_EQ(line["below_target"], false);
    EXPECT_NEAR(line["units_per_hour"].get<double>(), 4 * 60.0 / 65, 1e-9);
    EXPECT_EQ(line["rate_ms"], 65 * 60000);
    const nlohmann::json& sim2 = u["stations"][1];
    EXPECT_EQ(sim2["name"], "sim-2");
    EXPECT_EQ(sim2["last_words"], "record not accepted: frame check");
    EXPECT_EQ(sim2["last_class"], "failed");
    EXPECT_EQ(sim2["below_target"], true);
    EXPECT_EQ(sim2["devices"]["worked"], 2);
    EXPECT_EQ(u["losses"][0]["words"], "record not accepted: frame check");
    EXPECT_EQ(u["losses"][0]["devices"], 1);
    EXPECT_EQ(u["losses"][0]["in_yield"], true);
    EXPECT_EQ(u["failures"][0]["words"], "record not accepted: frame check");
    EXPECT_EQ(u["failures"][0]["still_failing"], true);
    // No time passed: no rate, rather than a number.
    const BoardFigures none = FiguresForBoard(RecordSet{}, Utc("2026-12-21T06:00:00Z"),
                                              Utc("2026-12-21T14:00:00Z"), Utc("2026-12-21T06:00:00Z"), -1);
    const nlohmann::json empty = nlohmann::json::parse(UpdateJson(none, status));
    EXPECT_TRUE(empty["line"]["units_per_hour"].is_null());
    EXPECT_TRUE(empty["line"]["rate_ms"].is_null());
    EXPECT_TRUE(empty["line"]["fpy"].is_null());
    EXPECT_TRUE(empty["target_fpy"].is_null());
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
    s.LastWords = "record not accepted: </script><script>alert(2)</script>";
    b.Stations.push_back(s);
    BoardStatus status;
    status.Shift = {"early", Utc("2026-12-21T06:00:00Z"), Utc("2026-12-21T14:00:00Z"), Utc("2026-12-21T14:00:00Z")};
    status.Stale = true;
    status.StaleSinceMs = Utc("2026-12-21T07:30:05Z");
    status.Problem = "the database cannot be reached";
    const std::string text = UpdateJson(b, status);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "an update is one line of the stream";
    const nlohmann::json u = nlohmann::json::parse(text);
    EXPECT_EQ(u["stations"][0]["name"], "<img src=x onerror=alert(1)>");
    EXPECT_EQ(u["stations"][0]["station"], "bad \xef\xbf\xbd\xef\xbf\xbd utf-8");
    EXPECT_EQ(u["stations"][0]["last_words"], "record not accepted: </script><script>alert(2)</script>");
    EXPECT_EQ(u["stale_since_text"], "07:30:05");
    EXPECT_TRUE(u["read_at"].is_null());
    EXPECT_TRUE(u["target_fpy"].is_null());
    EXPECT_TRUE(u["line"]["fpy"].is_null());
}
}  // namespace
