// zepran-report's span by name (days, shifts of report.conf, the last
// hours, times of day) and local time across the changes of daylight
// saving time in Europe/Berlin, each against a fixed "now".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "record/attempt_record.h"
#include "report/figures.h"
#include "report/filters.h"
#include "report/options.h"
#include "report/record_files.h"
#include "report/record_reader.h"
#include "report/text_report.h"
#include "report/times.h"

namespace {

// tzset makes the C library take up the changed TZ. The setting belongs to the whole process and
// outlives a test, so the tests below that choose Europe/Berlin put UTC back as their last step.
void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// A text that does not parse is reported by name but does not stop the test, since a function that
// returns a value can't use ASSERT.
int64_t Utc(const char* text) {
    int64_t ms = 0;
    EXPECT_TRUE(ParseRecordTime(text, ms)) << text;
    return ms;
}

// Expected moments are compared as text, so a failure shows two readable times and not two counts
// of milliseconds.
std::string UtcText(int64_t ms) {
    char text[UtcTextSize];
    FormatUtc(ms, text);
    return text;
}

// A report.conf in a scratch folder, removed after.
struct Conf {
    explicit Conf(const std::string& text) {
        // mkdtemp writes the folder's real name over the X's, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/zepran-report-conf-XXXXXX";
        Dir = mkdtemp(name);
        Path = Dir + "/report.conf";
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // a test has the options parsed.
        std::ofstream(Path) << text;
    }
    // The folder goes with the object, so a Conf has to outlive each Parse that is given its Path;
    // the tests hold it as a local for their whole length.
    ~Conf() { std::filesystem::remove_all(Dir); }
    std::string Dir, Path;
};

// Beside plain settings this holds a comment line, a line with blanks at both ends and a shift
// that runs past midnight. The cases below rely on its three shift names and on 92.5.
const char* const LineConf =
    "# the line's shifts\n"
    "shift early = 06:00-14:00\n"
    "shift late = 14:00-22:00\n"
    "  shift night = 22:00-06:00  \n"
    "target-fpy = 92.5\n";

// The options of `args` made at `now` (UTC), with `conf` as --config.
LineError Parse(std::vector<std::string> args, const char* now, ReportOptions& o, const std::string& conf) {
    // `args` is the function's own copy, so the case it came from stays as it was and can still be
    // printed.
    args.insert(args.begin(), "zepran-report");
    // Goes in right after the program's name, ahead of the case's own arguments.
    if (!conf.empty()) args.insert(args.begin() + 1, {"--config", conf});
    args.push_back("shift.jsonl");
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must not grow or change from here
    // until the call has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The closing null is there as in main's argv but is not counted, hence the size less one.
    return ParseReportOptions(int(argv.size() - 1), argv.data(), Utc(now), o);
}

TEST(ReportSpan, DaysShiftsAndTimesOfDay) {
    UseZone("Europe/Berlin");
    const Conf conf(LineConf);
    struct Case {
        std::vector<std::string> Args;
        const char* Now;
        const char *Since, *Until;  // UTC; null: none
        const char* Shift;
    };
    // Worked in local time: 09:00Z is 10:00, so 06:00 has passed and means today, 05:00Z; 04:30Z
    // is 05:30, so 06:00 is still to come and yesterday's is taken. --last ends 1 ms after now.
    // The fall-back night runs from 22:00 CEST (20:00Z) to 06:00 CET (05:00Z), 9 hours; the spring
    // night from 22:00 CET (21:00Z) to 06:00 CEST (04:00Z), 7 hours.
    const Case cases[] = {
        // A time of day: today, or yesterday while it is still to come (CET is UTC+1).
        {{"--since", "06:00"}, "2026-12-21T09:00:00Z", "2026-12-21T05:00:00.000Z", nullptr, ""},
        {{"--since", "06:00"}, "2026-12-21T04:30:00Z", "2026-12-20T05:00:00.000Z", nullptr, ""},
        {{"--since", "22:00", "--until", "06:00"}, "2026-12-21T07:00:00Z", "2026-12-20T21:00:00.000Z",
         "2026-12-21T05:00:00.000Z", ""},
        {{"--since", "today"}, "2026-12-21T09:00:00Z", "2026-12-20T23:00:00.000Z", nullptr, ""},
        {{"--today"}, "2026-12-21T09:00:00Z", "2026-12-20T23:00:00.000Z", "2026-12-21T23:00:00.000Z", ""},
        {{"--yesterday"}, "2026-12-21T09:00:00Z", "2026-12-19T23:00:00.000Z", "2026-12-20T23:00:00.000Z", ""},
        {{"--last", "90m"}, "2026-12-21T09:00:00Z", "2026-12-21T07:30:00.000Z", "2026-12-21T09:00:00.001Z", ""},
        {{"--last", "2d"}, "2026-12-21T09:00:00Z", "2026-12-19T09:00:00.000Z", "2026-12-21T09:00:00.001Z", ""},
        // Shifts: by day, the one running now, else the last one finished.
        {{"--shift", "early@2026-12-21"}, "2026-12-22T09:00:00Z", "2026-12-21T05:00:00.000Z",
         "2026-12-21T13:00:00.000Z", "early 2026-12-21"},
        {{"--shift", "early"}, "2026-12-21T09:00:00Z", "2026-12-21T05:00:00.000Z", "2026-12-21T13:00:00.000Z",
         "early 2026-12-21"},
        {{"--shift", "early"}, "2026-12-21T04:00:00Z", "2026-12-20T05:00:00.000Z", "2026-12-20T13:00:00.000Z",
         "early 2026-12-20"},
        // A night shift is named by the day it starts, also the morning after.
        {{"--shift", "night"}, "2026-12-21T03:00:00Z", "2026-12-20T21:00:00.000Z", "2026-12-21T05:00:00.000Z",
         "night 2026-12-20"},
        // The fall-back night has 9 hours, the spring-forward night 7.
        {{"--shift", "night@2026-10-24"}, "2026-12-21T09:00:00Z", "2026-10-24T20:00:00.000Z",
         "2026-10-25T05:00:00.000Z", "night 2026-10-24"},
        {{"--shift", "night@2026-03-28"}, "2026-12-21T09:00:00Z", "2026-03-28T21:00:00.000Z",
         "2026-03-29T04:00:00.000Z", "night 2026-03-28"},
        // The fall-back night's 02:30 is the first of its two.
        {{"--since", "2026-10-25T02:30"}, "2026-12-21T09:00:00Z", "2026-10-25T00:30:00.000Z", nullptr, ""},
        {{"--since", "2026-10-25T02:30+01:00"}, "2026-12-21T09:00:00Z", "2026-10-25T01:30:00.000Z", nullptr, ""},
    };
    for (const Case& c : cases) {
        // Fresh options for each case, so that no span or shift name is carried over from the one
        // before.
        ReportOptions o;
        std::string args;
        for (const std::string& a : c.Args) args += a + " ";
        const LineError e = Parse(c.Args, c.Now, o, conf.Path);
        // Stops the test here, as the checks below mean nothing for options that were refused.
        ASSERT_FALSE(e) << args << e.Text();
        EXPECT_EQ(o.Only.HasSince, c.Since != nullptr) << args;
        EXPECT_EQ(o.Only.HasUntil, c.Until != nullptr) << args;
        // Guarded because a string must not be compared with a null pointer; whether there is a
        // since at all was checked above.
        if (c.Since) EXPECT_EQ(UtcText(o.Only.SinceMs), c.Since) << args;
        if (c.Until) EXPECT_EQ(UtcText(o.Only.UntilMs), c.Until) << args;
        EXPECT_EQ(o.ShiftName, c.Shift) << args;
        // An exact comparison will do: 92.5 has an exact binary form.
        EXPECT_EQ(o.TargetFpy, 92.5) << args;  // from report.conf
    }
    UseZone("UTC");
}

TEST(ReportSpan, WrongSpansAndSettings) {
    UseZone("Europe/Berlin");
    const Conf conf(LineConf);
    const Conf broken("shift early = 06:00-14:00\nshift early 6-14\n");
    struct Case {
        std::vector<std::string> Args;
        std::string Conf;
        std::string Message;
    };
    // The messages are put together at run time, because the scratch folder's name differs from
    // run to run. On 2026-03-29 the clocks go from 02:00 straight to 03:00, so 02:00 is itself
    // skipped while 03:00 exists; that case is refused for its --since. The last two cases have no
    // arguments of their own: what is refused is the --config file.
    const Case cases[] = {
        {{"--since", "2026-03-29T02:30"}, conf.Path,
         "--since: '2026-03-29T02:30' is no local time: the clocks skipped it; give a time after the change, or one "
         "with its offset (see zepran-report --help)"},
        {{"--since", "2026-03-29T02:00", "--until", "2026-03-29T03:00"}, conf.Path,
         "--since: '2026-03-29T02:00' is no local time: the clocks skipped it; give a time after the change, or one "
         "with its offset (see zepran-report --help)"},
        {{"--since", "6:00"}, conf.Path,
         "--since: '6:00' is not a time such as 2026-12-21T06:00 or 06:00 (see zepran-report --help)"},
        {{"--today", "--since", "06:00"}, conf.Path,
         "--since and --today both give the span: give one (see zepran-report --help)"},
        {{"--last", "8x"}, conf.Path,
         "--last: '8x' is not a number of minutes, hours or days such as 90m, 8h or 2d (see zepran-report --help)"},
        {{"--shift", "evening"}, conf.Path,
         "--shift: " + conf.Path + " names no shift 'evening' (it names early, late, night) (see zepran-report --help)"},
        {{"--shift", "early@2026-13-01"}, conf.Path,
         "--shift: 'early@2026-13-01' is not NAME@YYYY-MM-DD (see zepran-report --help)"},
        {{"--target-fpy", "101"}, conf.Path, "--target-fpy: '101' is not a percent from 0 to 100 (see zepran-report --help)"},
        {{"--device", "2024"}, conf.Path,
         "--device: '2024' is neither NUMBER1:NUMBER2 such as 2024:7 nor an ID text (see zepran-report --help)"},
        {{}, broken.Path, broken.Path + ":2: not a setting such as 'shift early = 06:00-14:00' (see man zepran-report)"},
        {{}, conf.Dir + "/missing.conf", conf.Dir + "/missing.conf: No such file or directory"},
    };
    for (const Case& c : cases) {
        ReportOptions o;
        const LineError e = Parse(c.Args, "2026-12-21T09:00:00Z", o, c.Conf);
        // A bad or absent settings file is expected to be the same kind of error as a wrong
        // argument.
        EXPECT_EQ(e.Kind, LineErrorKind::Usage) << c.Message;
        // The whole text is compared, so a change to a message's wording has to be made here too.
        EXPECT_EQ(e.Text(), c.Message);
    }
    // The default report.conf may be missing: the machine has none.
    ReportOptions o;
    // The unnamed vector lives until the end of the full expression, so its pointers hold
    // throughout the call. No --config is given here, unlike in the cases above.
    EXPECT_FALSE(ParseReportOptions(2, std::vector<char*>{(char*)"zepran-report", (char*)"x", nullptr}.data(), 0, o));
    UseZone("UTC");
}

// What a local time means, by the C library's rules of the zone.
TEST(ReportSpan, LocalTimesThatAreTwiceOrNever) {
    UseZone("Europe/Berlin");
    LocalMeaning m = LocalMeaning::One;
    // 02:30 comes twice that night, at 00:30Z (UTC+2) and at 01:30Z (UTC+1); the first is taken,
    // and the meaning reports it.
    EXPECT_EQ(UtcText(LocalMs(CivilTime{2026, 10, 25, 2, 30, 0, 0}, &m)), "2026-10-25T00:30:00.000Z");
    EXPECT_EQ(m, LocalMeaning::Earlier);
    // A skipped time is the moment the clocks jumped at.
    EXPECT_EQ(UtcText(LocalMs(CivilTime{2026, 3, 29, 2, 30, 0, 0}, &m)), "2026-03-29T01:00:00.000Z");
    EXPECT_EQ(m, LocalMeaning::Skipped);
    // 03:00 CEST is the same moment as the skipped 02:30 gave above, so only the meaning tells the
    // two apart.
    EXPECT_EQ(UtcText(LocalMs(CivilTime{2026, 3, 29, 3, 0, 0, 0}, &m)), "2026-03-29T01:00:00.000Z");
    EXPECT_EQ(m, LocalMeaning::One);
    // Where an hour is ambiguous it shows its offset; elsewhere not.
    EXPECT_EQ(HourText(Utc("2026-10-25T00:00:00Z"), "%H:%M"), "02:00 +02:00");
    // One hour after the line above, the clock shows 02:00 again; without the offset both would
    // read alike.
    EXPECT_EQ(HourText(Utc("2026-10-25T01:00:00Z"), "%H:%M"), "02:00 +01:00");
    EXPECT_EQ(HourText(Utc("2026-10-25T02:00:00Z"), "%H:%M"), "03:00");
    // Half an hour after the jump at 01:00Z; the minutes are kept, not cut to the full hour.
    EXPECT_EQ(HourText(Utc("2026-03-29T01:30:00Z"), "%H:%M"), "03:30");
    EXPECT_EQ(SpanZoneText(Utc("2026-10-24T20:00:00Z"), Utc("2026-10-25T05:00:00Z")),
              "UTC+02:00 (CEST) to UTC+01:00 (CET)");
    UseZone("UTC");
}

// The fall-back night on the terminal: nine hours, the two 02:00 hours
// told apart by their offsets, the header naming both zones.
TEST(ReportSpan, TheFallBackNightListsTwoHoursOfTwoOClock) {
    UseZone("Europe/Berlin");
    std::vector<std::string> lines;
    // In local time 22:30, 02:30 CEST, 02:30 CET, 02:40 CET and 05:30, which puts one attempt in
    // the first 02:00 hour and two in the second. number2 counts up from 1, giving each attempt a
    // device of its own.
    for (const char* ended : {"2026-10-24T20:30:00Z", "2026-10-25T00:30:00Z", "2026-10-25T01:30:00Z",
                              "2026-10-25T01:40:00Z", "2026-10-25T04:30:00Z"})
        lines.push_back(std::string(R"({"station":"s","started":")") + ended + R"(","ended":")" + ended +
                        R"(","outcome":0,"seconds":30,"device":{"number1":1,"number2":)" +
                        std::to_string(lines.size() + 1) + "}}");
    std::vector<RecordText> texts;
    for (size_t i = 0; i < lines.size(); ++i) texts.push_back(RecordText{lines[i], "x", long(i + 1), {}});
    RecordSet set;
    RecordReader reader(set);
    reader.Read(texts);
    // From 22:00 CEST to 06:00 CET, with a now weeks later, so the span is over and its rate
    // covers all nine hours.
    const ReportSpan span{true, true, Utc("2026-10-24T20:00:00Z"), Utc("2026-10-25T05:00:00Z"),
                          Utc("2026-12-21T09:00:00Z")};
    const Figures f = ComputeFigures(SelectAttempts(set, {}), span);
    EXPECT_EQ(f.Hours.size(), 9u);
    EXPECT_EQ(DurationText(f.RateToMs - f.RateFromMs), "9 h 0 min");
    const std::string text = TextReport(f, ReportSource{});
    // The 03:00 row shows that an hour without attempts is listed too, with zeros.
    for (const char* line :
         {"Local time UTC+02:00 (CEST) to UTC+01:00 (CET)\n", "  2026-10-25 02:00 +02:00      1         1\n",
          "  2026-10-25 02:00 +01:00      2         2\n", "  2026-10-25 03:00             0         0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    UseZone("UTC");
}

// A folder stands for its *.jsonl files; a link planted inside is passed over.
TEST(ReportSpan, AFolderIsItsRecordFilesWithoutLinks) {
    char name[] = "/tmp/zepran-report-folder-XXXXXX";
    const std::string dir = mkdtemp(name);
    const std::string line = R"({"station":"s","started":"2026-12-21T06:00:00Z","ended":"2026-12-21T06:00:30Z",)"
                             R"("outcome":0,"seconds":30})";
    // b.jsonl is made before a.jsonl, so the order expected below is that of the names and not of
    // creation.
    std::ofstream(dir + "/b.jsonl") << line << "\n";
    std::ofstream(dir + "/a.jsonl") << line << "\n" << line << " \n";
    // Were this file read, its text would turn up among NotRecords, which must stay empty.
    std::ofstream(dir + "/notes.txt") << "not a record\n";
    std::ofstream(dir + "/../zepran-report-secret") << "secret\n";
    // The link has a record file's ending and its target exists, so being a link is what sets it
    // apart from the two files that are read.
    ASSERT_EQ(symlink((dir + "/../zepran-report-secret").c_str(), (dir + "/planted.jsonl").c_str()), 0);
    RecordSet set;
    RecordReader reader(set);
    std::vector<std::string> passedOver;
    const LineError e = ReadRecordPath(dir, reader, passedOver);
    EXPECT_FALSE(e) << e.Text();
    EXPECT_EQ(set.Sources, (std::vector<std::string>{dir + "/a.jsonl", dir + "/b.jsonl"}));
    // One line from b.jsonl and two from a.jsonl: lines with the same content still count here.
    EXPECT_EQ(set.Lines, 3);
    EXPECT_EQ(set.NotRecords.size(), 0u);
    // Only the link is named as passed over; notes.txt is left out without a word.
    EXPECT_EQ(passedOver, (std::vector<std::string>{dir + "/planted.jsonl"}));
    std::filesystem::remove_all(dir);
    std::filesystem::remove(dir + "/../zepran-report-secret");
}

}  // namespace
