// zepran-report's figures against a shift written out by hand
// (tests/report/shift.jsonl), with every expected number worked out by hand
// and written here as a literal; the reading of lines, the filters, the
// times and the CSV.
//
// The shift, in the order of the file (UTC, 2026-12-21; D2 is device
// 2024:2, its id_text "(02024:00002) H:1A01 B:0207 S:0212"):
//   1  sim-1 "bench-1"  06:10  D1 done 30 s                      lot L-1
//   2  sim-2            06:15  D4 done 28 s, with an unknown field  L-2
//   3  sim-1            06:20  D2 201 no_reply, 4 retries
//   4  sim-1            06:22  D2 done 31 s, 2 retries
//   5  line 1 again (the same record_id): a duplicate
//   6  sim-1            06:40  D3 silent repeat (1, no_echo)
//   7  sim-1            06:42  D3 done 29 s
//   8  not JSON
//   9  sim-2            07:00:10  D5 201 frame_check, 5 retries (started 06:59:50)
//  10  sim-2            07:08  D5 201 no_reply, 5 retries
//  11  sim-3 format 1   07:10  D7 done 32 s (no host, no cause, no id_text)
//  12  sim-2            07:20  D6 up to date (122)
//  13  sim-2            07:30  no identity: 7 no_reply
//  14  a JSON object without started, ended, seconds
//  15  sim-3 format 1   07:45  D8 2 (the final record unacknowledged)
//  16  sim-1            08:05  D8 done 33 s, 1 retry (moved stations)
//  17  sim-1            08:15  D9 interrupted (300)
//  18  a JSON array
//  19  sim-2            08:30  D10 done 47 s, bridged to D11 (done)
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "record/attempt_record.h"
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

void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

struct Shift {
    RecordSet Set;
    Figures F;
};

int64_t Utc(const char* text) {
    int64_t ms = 0;
    EXPECT_TRUE(ParseRecordTime(text, ms)) << text;
    return ms;
}

// The report made at noon after the shift, unless told otherwise.
constexpr const char* Noon = "2026-12-21T12:00:00Z";

ReportSpan SpanOf(const Filters& only, const char* now = Noon) {
    return ReportSpan{only.HasSince, only.HasUntil, only.SinceMs, only.UntilMs, Utc(now)};
}

Shift Read(const Filters& only = {}, double target = -1, const char* now = Noon) {
    UseZone("UTC");
    Shift s;
    RecordReader reader(s.Set);
    const LineError e = ReadRecordFile(ZEPRAN_REPORT_SHIFT, reader);
    EXPECT_FALSE(e) << e.Text();
    s.F = ComputeFigures(SelectAttempts(s.Set, only), SpanOf(only, now), target);
    return s;
}

// A station's row as the terminal shows it, for comparing whole rows.
std::string Row(const StationFigures& s) {
    const FirstResults& d = s.Devices;
    std::ostringstream o;
    o << s.Attempts << " attempts, " << d.Devices << " devices, " << d.Worked << " worked, first pass " << d.FirstPass
      << " (" << PercentText(FirstPassYield(s)) << "), failed first " << d.FirstFailed << ", final " << d.Final
      << " (" << PercentText(FinalYield(s)) << "), apart " << d.UpToDate << "/" << d.NotInCatalogue << "/"
      << d.NoResult << ", units " << s.Units << ", failed " << s.Failed() << ", stops " << s.Stops()
      << ", retries " << s.Retries << " in " << s.AttemptsWithRetries << ", no identity " << s.NoIdentity
      << ", cycle " << s.Cycle.Count << " median " << Fixed(s.Cycle.MedianS, 3) << " p90 " << Fixed(s.Cycle.P90S, 3);
    return o.str();
}

TEST(ReportFigures, StationsAndTheWholeLine) {
    const Shift s = Read();
    ASSERT_EQ(s.F.Stations.size(), 3u);
    // The format 1 lines have no host, and sort first.
    EXPECT_EQ(s.F.Stations[0].Station, "sim-3");
    EXPECT_EQ(s.F.Stations[0].Host, "");
    EXPECT_EQ(s.F.Stations[1].Station, "sim-1");
    EXPECT_EQ(s.F.Stations[1].Label, "bench-1");
    EXPECT_EQ(s.F.Stations[2].Station, "sim-2");
    // The yields are over the devices worked (first result done or
    // failed); "apart" are those kept out: up to date / not in the
    // catalogue / no result (only stops or silent repeats).
    // sim-3: D7 done; D8 failed first.
    EXPECT_EQ(Row(s.F.Stations[0]),
              "2 attempts, 2 devices, 2 worked, first pass 1 (50.0 %), failed first 1, final 1 (50.0 %), "
              "apart 0/0/0, units 1, failed 1, stops 0, retries 0 in 0, no identity 0, cycle 1 median 32.000 "
              "p90 32.000");
    // sim-1: D1 and D3 (its repeat passed over) and D8 (first seen here
    // done) passed first; D2 failed first; D9 was only stopped: no result.
    EXPECT_EQ(Row(s.F.Stations[1]),
              "7 attempts, 5 devices, 4 worked, first pass 3 (75.0 %), failed first 1, final 4 (100.0 %), "
              "apart 0/0/1, units 4, failed 1, stops 1, retries 7 in 3, no identity 0, cycle 4 median 30.500 "
              "p90 32.400");
    // sim-2: D4, and D10 with D11 behind its bridge passed; D5 failed twice;
    // D6 was up to date, kept out; the attempt without identity is no device.
    EXPECT_EQ(Row(s.F.Stations[2]),
              "6 attempts, 5 devices, 4 worked, first pass 3 (75.0 %), failed first 1, final 3 (75.0 %), "
              "apart 1/0/0, units 3, failed 3, stops 0, retries 10 in 2, no identity 1, cycle 2 median 37.500 "
              "p90 45.100");
    // The line: D8 counts once, its first result (at sim-3) failed.
    EXPECT_EQ(Row(s.F.Line),
              "15 attempts, 11 devices, 9 worked, first pass 6 (66.7 %), failed first 3, final 8 (88.9 %), "
              "apart 1/0/1, units 8, failed 5, stops 1, retries 17 in 5, no identity 1, cycle 7 median 31.000 "
              "p90 38.600");
    const long* c = s.F.Line.ByClass;
    EXPECT_EQ(c[int(OutcomeClass::Done)], 7);
    EXPECT_EQ(c[int(OutcomeClass::UpToDate)], 1);
    EXPECT_EQ(c[int(OutcomeClass::NotInCatalogue)], 0);
    EXPECT_EQ(c[int(OutcomeClass::Failed)], 5);
    EXPECT_EQ(c[int(OutcomeClass::Interrupted)], 1);
    EXPECT_EQ(c[int(OutcomeClass::Repeated)], 1);
}

// The failure Pareto counts attempts that failed; the operator's stop (the
// interrupted attempt of D9) is counted apart, never a bar.
TEST(ReportFigures, ParetoMostFrequentFirstThenByOutcomeAndCause) {
    const Shift s = Read();
    EXPECT_EQ(s.F.Failures, 5);
    EXPECT_EQ(s.F.Stops, 1);
    std::vector<std::string> rows;
    for (const FailureKind& k : s.F.Pareto)
        rows.push_back(std::to_string(k.Outcome) + " " + CauseShown(k.Cause) + " " + std::to_string(k.Count) + " " +
                       Fixed(k.SharePercent, 1) + " " + Fixed(k.CumulativePercent, 1) + " " + k.Words);
    EXPECT_EQ(rows, (std::vector<std::string>{"201 no_reply 2 40.0 40.0 record not accepted: no reply",
                                               "2 - 1 20.0 60.0 final record not acknowledged",
                                               "7 no_reply 1 20.0 80.0 identity not read: no reply",
                                               "201 frame_check 1 20.0 100.0 record not accepted: frame check"}));
    EXPECT_EQ(s.F.Pareto[0].OutcomeText, "a record of the firmware was not accepted");
}

// Each device once, by its first result: the three that failed first (D8
// at sim-3, D5 and D2), then those kept out of the yields (D6 up to date,
// D9 only stopped); together the 11 devices less the 6 that passed first.
TEST(ReportFigures, EveryDeviceThatDidNotPassFirstIsExplained) {
    const Shift s = Read();
    std::vector<std::string> rows;
    long sum = 0;
    for (const LossKind& k : s.F.Losses) {
        rows.push_back(std::to_string(k.Devices) + " " + Fixed(k.CumulativePercent, 1) + " " + k.Words +
                       (k.InYield() ? "" : " (apart)"));
        sum += k.Devices;
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"1 20.0 final record not acknowledged",
                                               "1 40.0 record not accepted: frame check",
                                               "1 60.0 record not accepted: no reply", "1 80.0 up to date (apart)",
                                               "1 100.0 interrupted (apart)"}));
    EXPECT_EQ(sum, s.F.Line.Devices.Devices - s.F.Line.Devices.FirstPass);
}

// The stations the issue's shift leader saw: one that saw only devices not
// in the catalogue, one whose only blemish is a device already up to date,
// and one whose devices were stopped and then passed.
TEST(ReportFigures, DevicesThatNeedNoWorkOrCannotBeWorkedAreKeptOutOfTheYields) {
    UseZone("UTC");
    auto line = [](const char* station, int n, int outcome, const char* ended) {
        return std::string(R"({"station":")") + station + R"(","started":")" + ended + R"(","ended":")" + ended +
               R"(","outcome":)" + std::to_string(outcome) + R"(,"seconds":30,"device":{"number1":1,"number2":)" +
               std::to_string(n) + "}}";
    };
    const std::vector<std::string> lines = {
        line("catalogue", 1, 121, "2026-12-21T06:00:00Z"), line("catalogue", 2, 121, "2026-12-21T06:01:00Z"),
        line("clean", 3, 0, "2026-12-21T06:00:00Z"),       line("clean", 4, 122, "2026-12-21T06:01:00Z"),
        line("stopped", 5, 300, "2026-12-21T06:00:00Z"),   line("stopped", 5, 0, "2026-12-21T06:01:00Z"),
    };
    std::vector<RecordText> texts;
    for (size_t i = 0; i < lines.size(); ++i) texts.push_back(RecordText{lines[i], "x", long(i + 1), {}});
    RecordSet set;
    RecordReader reader(set);
    reader.Read(texts);
    const Figures f = ComputeFigures(SelectAttempts(set, {}), ReportSpan{.NowMs = Utc(Noon)}, 90);
    ASSERT_EQ(f.Stations.size(), 3u);
    EXPECT_EQ(f.Stations[0].Station, "catalogue");
    EXPECT_EQ(Row(f.Stations[0]),
              "2 attempts, 2 devices, 0 worked, first pass 0 (-), failed first 0, final 0 (-), apart 0/2/0, "
              "units 0, failed 0, stops 0, retries 0 in 0, no identity 0, cycle 0 median 0.000 p90 0.000");
    EXPECT_FALSE(f.Stations[0].BelowTarget);  // no yield to be below
    EXPECT_EQ(PercentText(FirstPassYield(f.Stations[1])), "100.0 %");
    EXPECT_EQ(f.Stations[1].Devices.UpToDate, 1);
    // A stop is no result: the unit's first result is the attempt after it.
    EXPECT_EQ(PercentText(FirstPassYield(f.Stations[2])), "100.0 %");
    EXPECT_EQ(f.Stations[2].Stops(), 1);
    EXPECT_EQ(f.Failures, 0);
    EXPECT_TRUE(f.Pareto.empty());
    std::vector<std::string> losses;
    for (const LossKind& k : f.Losses) losses.push_back(std::to_string(k.Devices) + " " + k.Words);
    EXPECT_EQ(losses, (std::vector<std::string>{"2 not in the catalogue", "1 up to date"}));
}

TEST(ReportFigures, StationsBelowTheTargetAreMarked) {
    struct Case {
        double Target;
        const char* Marked;  // sim-3, bench-1, sim-2, the line
    };
    // The yields: sim-3 50.0, bench-1 75.0, sim-2 75.0, the line 66.7.
    const Case cases[] = {{-1, "----"}, {50, "----"}, {50.1, "x---"}, {70, "x--x"}, {75, "x--x"}, {75.1, "xxxx"}};
    for (const Case& c : cases) {
        const Shift s = Read({}, c.Target);
        std::string marked;
        for (const StationFigures& st : s.F.Stations) marked += st.BelowTarget ? "x" : "-";
        marked += s.F.Line.BelowTarget ? "x" : "-";
        EXPECT_EQ(marked, c.Marked) << c.Target;
    }
    const std::string csv = CsvReport(Read({}, 70).F);
    EXPECT_NE(csv.find(",2,0,0,0,70.0,yes,,,,,,,,,,\r\n"), std::string::npos) << csv;  // sim-3
    EXPECT_NE(csv.find(",4,0,0,1,70.0,no,,,,,,,,,,\r\n"), std::string::npos) << csv;   // bench-1
    const std::string text = TextReport(Read({}, 70).F, ReportSource{});
    EXPECT_NE(text.find("\nsim-3         2    2  50.0!     50.0"), std::string::npos) << text;
    EXPECT_NE(text.find("; ! below the target of 70.0 %\n"), std::string::npos) << text;
    // On the page: the target line on the yield chart, the bar and the row marked.
    const std::string html = HtmlReport(Read({}, 70).F, ReportSource{});
    EXPECT_NE(html.find("<g data-target=\"70.0\">"), std::string::npos);
    EXPECT_NE(html.find("class=\"bar first-pass below-target\""), std::string::npos);
    EXPECT_NE(html.find("<tr class=\"below-target\"><td title=\"sim-3 !\">sim-3 !</td>"), std::string::npos);
    EXPECT_EQ(HtmlReport(Read().F, ReportSource{}).find("data-target"), std::string::npos);
}

// Units per hour over the time that passed: from the first start (or
// --since) to the last end (or --until, or now where that comes first).
TEST(ReportFigures, UnitsPerHourOverTheTimeThatPassed) {
    struct Case {
        const char* Name;
        const char *Since, *Until, *Now;
        const char* Hours;  // each hour's units, "*minutes" when partial
        const char* Rate;
        const char* Over;
    };
    const Case cases[] = {
        {"the attempts' own time", nullptr, nullptr, Noon, "06:00 4*51 07:00 1 08:00 3*30", "3.4", "2 h 21 min"},
        {"a shift still running: no future hour", "2026-12-21T06:00:00Z", "2026-12-21T14:00:00Z",
         "2026-12-21T08:40:00Z", "06:00 4 07:00 1 08:00 3*40", "3.0", "2 h 40 min"},
        {"a shift that ended", "2026-12-21T06:00:00Z", "2026-12-21T10:00:00Z", Noon,
         "06:00 4 07:00 1 08:00 3 09:00 0", "2.0", "4 h 0 min"},
    };
    for (const Case& c : cases) {
        Filters only;
        only.HasSince = c.Since != nullptr;
        only.HasUntil = c.Until != nullptr;
        if (c.Since) only.SinceMs = Utc(c.Since);
        if (c.Until) only.UntilMs = Utc(c.Until);
        const Shift s = Read(only, -1, c.Now);
        std::string hours;
        for (const HourCount& h : s.F.Hours)
            hours += (hours.empty() ? "" : " ") + LocalTimeText(h.StartMs, "%H:%M") + " " + std::to_string(h.Units) +
                     (h.Partial ? "*" + std::to_string(h.Minutes) : "");
        EXPECT_EQ(hours, c.Hours) << c.Name;
        EXPECT_EQ(Fixed(s.F.UnitsPerHour, 1), c.Rate) << c.Name;
        EXPECT_EQ(DurationText(s.F.RateToMs - s.F.RateFromMs), c.Over) << c.Name;
    }
    // A run of three minutes: one unit in them is 20 an hour, over 3 minutes.
    UseZone("UTC");
    const std::string one = R"({"station":"s","started":"2026-12-21T06:00:00Z","ended":"2026-12-21T06:03:00Z",)"
                            R"("outcome":0,"seconds":180,"device":{"number1":1,"number2":1}})";
    const RecordText texts[] = {{one, "x", 1, {}}};
    RecordSet set;
    RecordReader reader(set);
    reader.Read(texts);
    const Figures f = ComputeFigures(SelectAttempts(set, {}), ReportSpan{.NowMs = Utc(Noon)});
    EXPECT_EQ(Fixed(f.UnitsPerHour, 1), "20.0");
    EXPECT_EQ(DurationText(f.RateToMs - f.RateFromMs), "3 min");
    ASSERT_EQ(f.Hours.size(), 1u);
    EXPECT_TRUE(f.Hours[0].Partial);
    EXPECT_EQ(f.Hours[0].Minutes, 3);
}

TEST(ReportFigures, UnitsPerHourAndTheCycleHistogram) {
    const Shift s = Read();
    std::vector<std::string> hours;
    for (const HourCount& h : s.F.Hours)
        hours.push_back(LocalTimeText(h.StartMs, "%H:%M") + " " + std::to_string(h.Units) + "/" +
                        std::to_string(h.Attempts));
    EXPECT_EQ(hours, (std::vector<std::string>{"06:00 4/6", "07:00 1/6", "08:00 3/3"}));
    // Bins of 2 s from 28 s: 28 29 | 30 31 | 32 33 | ... | 47.
    std::vector<std::string> bins;
    for (const HistogramBin& b : s.F.Histogram)
        bins.push_back(std::to_string(b.FromMs / 1000) + ":" + std::to_string(b.Count));
    EXPECT_EQ(bins, (std::vector<std::string>{"28:2", "30:2", "32:2", "34:0", "36:0", "38:0", "40:0", "42:0",
                                               "44:0", "46:1"}));
}

TEST(ReportFigures, FailedUnitsStillFailingFirst) {
    const Shift s = Read();
    std::vector<std::string> units;
    for (const FailedUnit& u : s.F.FailedUnits)
        units.push_back(u.Device.IdText + " " + std::to_string(u.Failures) + " " + std::to_string(u.LastOutcome) +
                        " " + CauseShown(u.LastCause) + " " + LocalTimeText(u.LastFailureMs, "%H:%M") + " " +
                        u.Stations + " " + ClassShown(u.FinalClass));
    EXPECT_EQ(units, (std::vector<std::string>{
                         "(02024:00005) H:1A01 B:0207 S:0212 2 201 no_reply 07:08 sim-2 failed",
                         // D9 was only stopped: no failure, no failed unit
                         "(02024:00002) H:1A01 B:0207 S:0212 1 201 no_reply 06:20 bench-1 done",
                         // id_text made from the words of a format 1 line
                         "(02024:00008) H:1A01 B:0207 S:0212 1 2 - 07:45 sim-3 done"}));
    EXPECT_EQ(s.F.FailedNoIdentity, 1);
}

// The columns before worked_devices keep their places (spreadsheets are
// keyed on them); the yields are over the devices worked, and the cause
// rows hold failed attempts only.
TEST(ReportFigures, CsvRows) {
    const Shift s = Read();
    EXPECT_EQ(CsvReport(s.F),
              "row,host,station,label,attempts,devices,first_pass_devices,first_pass_yield_percent,final_devices,"
              "final_yield_percent,units,done,up_to_date,not_in_catalogue,failed,interrupted,repeated,no_identity,"
              "retries,attempts_with_retries,cycle_count,cycle_median_s,cycle_p90_s,outcome,outcome_text,cause,"
              "count,share_percent,cumulative_percent,worked_devices,up_to_date_devices,not_in_catalogue_devices,"
              "no_result_devices,target_fpy_percent,below_target,class,why,units_per_hour,simulated_left_out,"
              "simulated_counted,event_time,event,event_words,event_text,no_adapter_s\r\n"
              "station,,sim-3,,2,2,1,50.0,1,50.0,1,1,0,0,1,0,0,0,0,0,1,32.000,32.000,,,,,,,2,0,0,0,,,,,,,,,,,,\r\n"
              "station,line3-pc2,sim-1,bench-1,7,5,3,75.0,4,100.0,4,4,0,0,1,1,1,0,7,3,4,30.500,32.400,,,,,,,"
              "4,0,0,1,,,,,,,,,,,,\r\n"
              "station,line3-pc2,sim-2,,6,5,3,75.0,3,75.0,3,2,1,0,3,0,0,1,10,2,2,37.500,45.100,,,,,,,4,1,0,0,,,,,,,,,,,,\r\n"
              "line,,,,15,11,6,66.7,8,88.9,8,7,1,0,5,1,1,1,17,5,7,31.000,38.600,,,,,,,9,1,0,1,,,,,3.4,0,0,,,,,\r\n"
              "cause,,,,,,,,,,,,,,,,,,,,,,,201,a record of the firmware was not accepted,no_reply,2,40.0,40.0,,,,,,,"
              "failed,record not accepted: no reply,,,,,,,,\r\n"
              "cause,,,,,,,,,,,,,,,,,,,,,,,2,the device did not acknowledge the final record,,1,20.0,60.0,,,,,,,"
              "failed,final record not acknowledged,,,,,,,,\r\n"
              "cause,,,,,,,,,,,,,,,,,,,,,,,7,the device's identity could not be read,no_reply,1,20.0,80.0,,,,,,,"
              "failed,identity not read: no reply,,,,,,,,\r\n"
              "cause,,,,,,,,,,,,,,,,,,,,,,,201,a record of the firmware was not accepted,frame_check,1,20.0,100.0,"
              ",,,,,,failed,record not accepted: frame check,,,,,,,,\r\n"
              "first_result,,,,,,,,,,,,,,,,,,,,,,,2,,,1,20.0,20.0,,,,,,,failed,final record not acknowledged,,,,,,,,\r\n"
              "first_result,,,,,,,,,,,,,,,,,,,,,,,201,,frame_check,1,20.0,40.0,,,,,,,failed,"
              "record not accepted: frame check,,,,,,,,\r\n"
              "first_result,,,,,,,,,,,,,,,,,,,,,,,201,,no_reply,1,20.0,60.0,,,,,,,failed,"
              "record not accepted: no reply,,,,,,,,\r\n"
              "first_result,,,,,,,,,,,,,,,,,,,,,,,122,,,1,20.0,80.0,,,,,,,up_to_date,up to date,,,,,,,,\r\n"
              "first_result,,,,,,,,,,,,,,,,,,,,,,,300,,,1,20.0,100.0,,,,,,,interrupted,interrupted,,,,,,,,\r\n");
}

TEST(ReportFigures, LinesThatAreNoRecordAreNamedAndDuplicatesCountOnce) {
    const Shift s = Read();
    EXPECT_EQ(s.Set.Lines, 19);
    EXPECT_EQ(s.Set.Attempts.size(), 15u);
    EXPECT_EQ(s.Set.Duplicates, 1);
    ASSERT_EQ(s.Set.NotRecords.size(), 3u);
    std::vector<std::string> named;
    for (const NotARecord& n : s.Set.NotRecords)
        named.push_back(s.Set.Sources[size_t(n.Source)].substr(s.Set.Sources[0].rfind('/') + 1) + ":" +
                        std::to_string(n.Line) + " " + n.Why.substr(0, 8));
    EXPECT_EQ(named, (std::vector<std::string>{"shift.jsonl:8 not JSON", "shift.jsonl:14 no start",
                                                "shift.jsonl:18 not a JS"}));
    // Each attempt knows its line: the fifth is line 6, after the duplicate.
    EXPECT_EQ(s.Set.Attempts[4].Line, 6);
    // The same file twice: every record of the second is a duplicate.
    RecordSet twice;
    RecordReader reader(twice);
    ASSERT_FALSE(ReadRecordFile(ZEPRAN_REPORT_SHIFT, reader));
    ASSERT_FALSE(ReadRecordFile(ZEPRAN_REPORT_SHIFT, reader));
    EXPECT_EQ(twice.Attempts.size(), 15u);
    EXPECT_EQ(twice.Duplicates, 1 + 16);
    EXPECT_EQ(twice.NotRecords.size(), 6u);
}

TEST(ReportFigures, Filters) {
    struct Case {
        const char* Name;
        Filters Only;
        long Attempts, Devices, Units;
        size_t Hours;
    };
    Filters station, label, host, lot, span, both, op, order, byNumbers, byIdText;
    op.Operators = {"jd"};
    order.WorkOrders = {"WO-1"};
    ASSERT_TRUE(ParseDeviceFilter("2024:5", byNumbers.Devices.emplace_back()));
    // The device behind D10's bridge, by the ID text the record gives it.
    ASSERT_TRUE(ParseDeviceFilter("(02024:00011) H:1A01 B:0207 S:0212", byIdText.Devices.emplace_back()));
    station.Stations = {"sim-2"};
    label.Stations = {"bench-1"};
    host.Hosts = {"line3-pc2"};
    lot.Lots = {"L-1", "L-9"};
    span.HasSince = span.HasUntil = true;
    span.SinceMs = Utc("2026-12-21T07:00:00Z");
    span.UntilMs = Utc("2026-12-21T08:05:00Z");  // the 08:05 attempt is not in
    both.Stations = {"sim-2", "sim-3"};
    Filters wide;
    wide.HasSince = wide.HasUntil = true;
    wide.SinceMs = Utc("2020-01-01T00:00:00Z");
    wide.UntilMs = Utc("2030-01-01T00:00:00Z");
    const Case cases[] = {
        {"a station by its name", station, 6, 5, 3, 3},
        {"a station by its label", label, 7, 5, 4, 3},
        {"a host leaves out format 1 lines", host, 13, 10, 7, 3},
        {"one of two lots", lot, 7, 5, 4, 3},
        {"a span: the hours from --since to --until", span, 6, 4, 1, 2},
        {"two stations", both, 8, 7, 4, 3},
        {"bounds years apart: the attempts' hours, on to now", wide, 15, 11, 8, 6},
        {"an operator leaves out format 1 lines", op, 13, 10, 7, 3},
        {"a work order no line has", order, 0, 0, 0, 0},
        {"a device by its numbers", byNumbers, 2, 1, 0, 1},
        {"a device behind a bridge by its ID text", byIdText, 1, 2, 2, 1},
    };
    for (const Case& c : cases) {
        const Shift s = Read(c.Only);
        EXPECT_EQ(s.F.Line.Attempts, c.Attempts) << c.Name;
        EXPECT_EQ(s.F.Line.Devices.Devices, c.Devices) << c.Name;
        EXPECT_EQ(s.F.Line.Units, c.Units) << c.Name;
        EXPECT_EQ(s.F.Hours.size(), c.Hours) << c.Name;
    }
}

TEST(ReportFigures, LocalHoursFollowTheZone) {
    UseZone("CET-1");
    RecordSet set;
    RecordReader reader(set);
    ASSERT_FALSE(ReadRecordFile(ZEPRAN_REPORT_SHIFT, reader));
    Filters only;
    only.HasSince = true;
    ASSERT_TRUE(ParseTimeArgument("2026-12-21 08:00", only.SinceMs));  // local: 07:00Z
    const Figures f = ComputeFigures(SelectAttempts(set, only), SpanOf(only));
    std::vector<std::string> hours;
    for (const HourCount& h : f.Hours) hours.push_back(LocalTimeText(h.StartMs, "%H:%M") + " " + std::to_string(h.Units));
    EXPECT_EQ(hours, (std::vector<std::string>{"08:00 1", "09:00 3"}));
    EXPECT_EQ(ZoneText(f.FromMs), "UTC+01:00 (CET)");
    UseZone("UTC");
}

TEST(ReportTimes, RecordTimesAndArguments) {
    UseZone("UTC");
    struct Case {
        const char* Text;
        bool Record;  // the record's form; else an argument
        bool Ok;
        const char* Utc;  // what it means, in the record's form
    };
    const Case cases[] = {
        {"2026-12-21T04:20:00.123Z", true, true, "2026-12-21T04:20:00.123Z"},
        {"2026-12-21T04:20:00Z", true, true, "2026-12-21T04:20:00.000Z"},
        {"2026-12-21T04:20:00.1234567Z", true, true, "2026-12-21T04:20:00.123Z"},
        {"2024-02-29T23:59:59.999Z", true, true, "2024-02-29T23:59:59.999Z"},
        {"2026-12-21T04:20:00.123", true, false, nullptr},   // no Z
        {"2026-02-29T00:00:00.000Z", true, false, nullptr},  // no such day
        {"2026-12-21T24:00:00.000Z", true, false, nullptr},
        {"2026-12-21 04:20:00.000Z", true, false, nullptr},
        {"2026-12-21T04:20:00.Z", true, false, nullptr},
        {"2026-12-21", false, true, "2026-12-21T00:00:00.000Z"},
        {"2026-12-21T06:00", false, true, "2026-12-21T06:00:00.000Z"},
        {"2026-12-21 06:00:30", false, true, "2026-12-21T06:00:30.000Z"},
        {"2026-12-21T06:00:30.25Z", false, true, "2026-12-21T06:00:30.250Z"},
        {"2026-12-21T06:00+01:00", false, true, "2026-12-21T05:00:00.000Z"},
        {"2026-12-21T06:00-05:30", false, true, "2026-12-21T11:30:00.000Z"},
        {"2026-12-21T6:00", false, false, nullptr},
        {"21.12.2026", false, false, nullptr},
        {"2026-12-21T06:00+1", false, false, nullptr},
        {"", false, false, nullptr},
    };
    for (const Case& c : cases) {
        int64_t ms = 0;
        const bool ok = c.Record ? ParseRecordTime(c.Text, ms) : ParseTimeArgument(c.Text, ms);
        EXPECT_EQ(ok, c.Ok) << c.Text;
        if (ok && c.Utc) {
            char back[UtcTextSize];
            FormatUtc(ms, back);
            EXPECT_STREQ(back, c.Utc) << c.Text;
        }
    }
    // Without a zone an argument is local time.
    UseZone("CET-1");
    int64_t ms = 0;
    ASSERT_TRUE(ParseTimeArgument("2026-12-21T06:00", ms));
    EXPECT_EQ(ms, Utc("2026-12-21T05:00:00Z"));
    UseZone("UTC");
}

TEST(ReportReader, WhyALineIsNoRecord) {
    const std::string good =
        R"({"station":"sim-1","started":"2026-12-21T06:00:00.000Z","ended":"2026-12-21T06:00:30.000Z",)"
        R"("outcome":0,"seconds":30.0)";
    struct Case {
        std::string Line;
        const char* Why;  // null: a record
    };
    const Case cases[] = {
        {good + "}", nullptr},
        {good + R"(,"unknown":{"deep":[1,{"device":"x"}]},"program":5})", nullptr},
        {good + R"(,"format":3,"device":null,"bridged":null,"cause":null,"label":null})", nullptr},
        {"", "an empty line"},
        {"{", "not JSON"},
        {"\"text\"", "not a JSON object"},
        {good + R"(,"outcome":"0"})", "outcome is not a whole number"},
        {good + R"(,"outcome":1.5})", "outcome is not a whole number"},
        {good + R"(,"seconds":"30"})", "seconds is not a number"},
        {good + R"(,"seconds":-1})", "seconds is not in range"},
        {good + R"(,"ended":"yesterday"})", "ended is not a time"},
        {good + R"(,"station":null})", "station is not a text"},
        {good + R"(,"label":7})", "label is not a text or null"},
        {good + R"(,"retries":-2})", "retries is not in range"},
        {good + R"(,"device":{"number1":2024}})", "device has no number2"},
        {good + R"(,"device":{"number1":70000,"number2":1}})", "device.number1 is not in range"},
        {good + R"(,"device":[1]})", "device is not an object or null"},
        {good + R"(,"bridged":{"device":{"number2":1}}})", "bridged.device has no number1"},
        {good + R"(,"bridged":{"outcome":"x"}})", "bridged.outcome is not a whole number"},
        {R"({"station":"sim-1","started":"2026-12-21T06:00:00.000Z","outcome":0,"seconds":1})", "no ended"},
        {R"({"ended":"2026-12-21T06:00:00.000Z","started":"2026-12-21T06:00:00.000Z","outcome":0,"seconds":1})",
         "no station"},
        // What no holder of lines takes either (zepran-ship keeps such a line aside).
        {good + R"(,"label":"a\u0000b"})", "a NUL character (U+0000) in a text"},
        {good + R"(,"label":"a\\u0000b"})", nullptr},  // a backslash, then "u0000"
        {good + R"(,"x":)" + std::string(32, '[') + std::string(32, ']') + "}", "nested deeper than 32 levels"},
        {good + R"(,"x":)" + std::string(31, '[') + std::string(31, ']') + "}", nullptr},
        {good + R"(,"x":"[{[{"})", nullptr},  // brackets in a text are text
        {good + R"(,"x":")" + std::string(LongestRecordLine - good.size() - 8, 'a') + "\"}", nullptr},
        {good + R"(,"x":")" + std::string(LongestRecordLine - good.size() - 7, 'a') + "\"}", "longer than 1048576 bytes"},
        {good + "}\r", nullptr},
        {"\r", "an empty line"},
    };
    for (const Case& c : cases) {
        Attempt a;
        const LineError e = ParseRecordLine(c.Line, a);
        const std::string why = e.Text();
        EXPECT_EQ(!e, c.Why == nullptr) << c.Line << ": " << why;
        if (c.Why) {
            EXPECT_EQ(e.Kind, LineErrorKind::NotARecord) << c.Line;
            EXPECT_EQ(why.substr(0, std::string(c.Why).size()), c.Why) << c.Line;
        }
    }
}

// A line is the same line with a carriage return before its line feed; a
// line its holder kept aside is no record, named with the holder's reason,
// in its place among the others.
TEST(ReportReader, CarriageReturnsAndLinesKeptAside) {
    const std::string format1 =
        R"({"station":"sim-3","started":"2026-12-21T07:00:00.000Z","ended":"2026-12-21T07:00:30.000Z",)"
        R"("device":{"number1":1,"number2":2},"outcome":0,"seconds":30})";
    const std::string withCr = format1 + "\r";
    const RecordText texts[] = {
        {withCr, "a", 1, {}},
        {"whatever it holds", "a", 2, "kept aside for a reason"},
        {format1, "b", 1, {}},
        {format1, "b", 2, "the database refused it: ERROR: no"},
    };
    RecordSet set;
    RecordReader reader(set);
    reader.Read(texts);
    EXPECT_EQ(set.Lines, 4);
    ASSERT_EQ(set.Attempts.size(), 1u);
    EXPECT_EQ(set.Attempts[0].Line, 1);
    EXPECT_EQ(set.Duplicates, 1);  // keyed by the text without its carriage return
    ASSERT_EQ(set.NotRecords.size(), 2u);
    EXPECT_EQ(set.Sources[size_t(set.NotRecords[0].Source)] + ":" + std::to_string(set.NotRecords[0].Line) + " " +
                  set.NotRecords[0].Why,
              "a:2 kept aside for a reason");
    EXPECT_EQ(set.NotRecords[1].Why, "the database refused it: ERROR: no");
    // A holder that counts the files itself (a database) is believed over
    // the names of the sources it gave.
    EXPECT_EQ(DescribeSource(set, {}).Sources, 2);
    set.Files = 5;
    EXPECT_EQ(DescribeSource(set, {}).Sources, 5);
}

// What the updater writes is what the report reads: a line made by the
// record's own formatter, field by field.
TEST(ReportReader, ReadsTheUpdatersOwnLines) {
    AttemptFacts f = {};
    std::snprintf(f.AdapterSerial, sizeof f.AdapterSerial, "A10KX9QZ");
    f.StartedMs = Utc("2026-12-21T04:20:00.123Z");
    f.EndedMs = Utc("2026-12-21T04:20:29.081Z");
    f.DurationMs = 28958;
    f.Device = {.Known = true, .Number1 = 2024, .Number2 = 7, .HardwareId = 0x1A01, .BootloaderId = 0x0207,
                .SoftwareVersion = 0x0212, .IdText = "(02024:00007) H:1A01 B:0207 S:0212"};
    f.Bridged = true;
    f.BridgedDevice = {.Known = true, .Number1 = 2024, .Number2 = 8, .HardwareId = 0x1A02, .BootloaderId = 0x0207,
                       .SoftwareVersion = 0x0301, .IdText = "(02024:00008) H:1A02 B:0207 S:0301"};
    f.BridgedOutcome = 201;
    f.Outcome = 201;
    f.Why = Cause::NoReply;
    f.Retries = 3;
    RecordContext c = {};
    c.RecordId = "5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12";
    c.Host = "line3-pc2";
    c.Station = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX9QZ-if00-port0";
    c.Label = "bench \"1\"";
    c.ProgramName = "zepran";
    c.ProgramVersion = "1.2";
    c.ProgramBuild = "3f9c2a71b0de";
    c.Catalogue = "6b1f00000000000000000000000000000000000000000000000000000000e3e3";
    c.Lot = "L-2026-51";
    char line[RecordLineSize];
    const size_t n = FormatRecordLine(c, f, line, sizeof line);
    ASSERT_GT(n, 0u);
    Attempt a;
    const LineError e = ParseRecordLine(std::string_view(line, n - 1), a);
    ASSERT_FALSE(e) << e.Text();
    EXPECT_EQ(a.Format, RecordFormat);
    EXPECT_EQ(a.Host, "line3-pc2");
    EXPECT_EQ(a.Station, c.Station);
    EXPECT_EQ(a.Label, "bench \"1\"");
    EXPECT_EQ(a.Lot, "L-2026-51");
    EXPECT_EQ(a.StartedMs, f.StartedMs);
    EXPECT_EQ(a.EndedMs, f.EndedMs);
    EXPECT_EQ(a.Device.Key(), (2024u << 16) | 7u);
    EXPECT_EQ(a.Device.IdText, "(02024:00007) H:1A01 B:0207 S:0212");
    EXPECT_TRUE(a.Bridged);
    EXPECT_EQ(a.BridgedDevice.IdText, "(02024:00008) H:1A02 B:0207 S:0301");
    EXPECT_TRUE(a.HasBridgedOutcome);
    EXPECT_EQ(a.BridgedOutcome, 201);
    EXPECT_EQ(a.Outcome, 201);
    EXPECT_EQ(a.Class, OutcomeClass::Failed);
    EXPECT_EQ(a.Cause, "no_reply");
    EXPECT_EQ(a.Retries, 3);
    EXPECT_DOUBLE_EQ(a.Seconds, 28.958);
}

// Many lines are parsed on several threads; they come out in the order given.
TEST(ReportReader, ManyLinesKeepTheirOrder) {
    std::vector<std::string> lines;
    for (int i = 0; i < 9000; ++i) {
        char text[400];
        std::snprintf(text, sizeof text,
                      R"({"record_id":"%032x","station":"sim-%d","started":"2026-12-21T06:00:00.000Z",)"
                      R"("ended":"2026-12-21T06:00:30.000Z","outcome":%d,"seconds":30,"retries":%d})",
                      i % 4500, i % 3, i % 7 == 0 ? 201 : 0, i);
        lines.push_back(i % 1000 == 999 ? std::string("no record") : std::string(text));
    }
    std::vector<RecordText> texts;
    for (size_t i = 0; i < lines.size(); ++i) texts.push_back(RecordText{lines[i], "many", long(i + 1), {}});
    RecordSet set;
    RecordReader reader(set);
    reader.Read(texts);
    EXPECT_EQ(set.Lines, 9000);
    EXPECT_EQ(set.NotRecords.size(), 9u);
    // Ids repeat from line 4501 on; each of the 4500 is a record on one of
    // its two lines at least, so the second of two records is a duplicate.
    EXPECT_EQ(set.Attempts.size(), 4500u);
    EXPECT_EQ(set.Duplicates, 9000 - 9 - 4500);
    for (size_t i = 1; i < set.Attempts.size(); ++i) ASSERT_LT(set.Attempts[i - 1].Line, set.Attempts[i].Line);
    for (const Attempt& a : set.Attempts) ASSERT_EQ(a.Retries, int(a.Line - 1));
}

// A code the table knows is named with the table's words, whatever the line
// says; a code it does not know (a newer updater's) with the line's own.
TEST(ReportFigures, AnOutcomeTheTableLacksKeepsTheLinesWords) {
    UseZone("UTC");
    const std::string known =
        R"({"station":"s","started":"2026-12-21T06:00:00.000Z","ended":"2026-12-21T06:00:30.000Z","outcome":201,)"
        R"("outcome_text":"other words","seconds":30,"device":{"number1":1,"number2":2}})";
    const std::string unknown =
        R"({"station":"s","started":"2026-12-21T06:01:00.000Z","ended":"2026-12-21T06:01:30.000Z","outcome":999,)"
        R"("outcome_text":"a code of a newer updater","seconds":30,"device":{"number1":1,"number2":3}})";
    const RecordText texts[] = {{known, "x", 1, {}}, {unknown, "x", 2, {}}};
    RecordSet set;
    RecordReader reader(set);
    reader.Read(texts);
    ASSERT_EQ(set.Attempts.size(), 2u);
    const Figures f = ComputeFigures(SelectAttempts(set, {}), ReportSpan{.NowMs = Utc(Noon)});
    std::map<int, std::string> words;
    for (const FailureKind& k : f.Pareto) words[k.Outcome] = k.OutcomeText;
    EXPECT_EQ(words[201], OutcomeText(201));
    EXPECT_EQ(words[999], "a code of a newer updater");
}

TEST(ReportOutputs, TextsFromRecordsAreEscaped) {
    UseZone("UTC");
    const std::string line =
        R"({"host":"h","station":"=cmd|' /C calc'!A0","label":"<script>alert(1)</script>, \"x\"",)"
        R"("started":"2026-12-21T06:00:00.000Z","ended":"2026-12-21T06:00:30.000Z","outcome":201,)"
        R"("cause":"no_reply\u001b[2J","seconds":30,"device":{"number1":1,"number2":2}})";
    const RecordText texts[] = {{line, "x", 1, {}}};
    RecordSet set;
    RecordReader reader(set);
    reader.Read(texts);
    ASSERT_EQ(set.Attempts.size(), 1u);
    const Figures f = ComputeFigures(SelectAttempts(set, {}), ReportSpan{.NowMs = Utc(Noon)});
    const std::string csv = CsvReport(f);
    EXPECT_NE(csv.find(",'=cmd|' /C calc'!A0,\"<script>alert(1)</script>, \"\"x\"\"\","), std::string::npos) << csv;
    const std::string html = HtmlReport(f, DescribeSource(set, {}));
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    const std::string text = TextReport(f, DescribeSource(set, {}));
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("no reply\\x1B[2J"), std::string::npos);
}

}  // namespace
