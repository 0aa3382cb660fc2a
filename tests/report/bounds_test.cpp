// What one bad record cannot do to the report: cycle times of any size go
// into a bounded histogram, a clock centuries off adds no hour, a line of
// gigabytes is passed over without being held, a pipe is read to its end,
// and an output never replaces anything but a regular file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "report/figures.h"
#include "report/filters.h"
#include "report/output_file.h"
#include "report/presentation.h"
#include "report/record_files.h"
#include "report/record_reader.h"
#include "report/text_report.h"
#include "report/times.h"

namespace {

// The zone belongs to the whole process and stays set after a test, so each test that depends on
// local time sets its own first. tzset makes the C library take up the changed variable.
void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// A done attempt of device 1:n that ended at `ended` after `seconds` (as
// the line writes it).
std::string Done(const std::string& ended, const std::string& seconds, int n) {
    // `seconds` goes in as text so that a case can write 1e300 just as a line might. The start
    // equals the end, so the cycle time a test expects comes from "seconds" and not from the two
    // times.
    return R"({"station":"sim-1","started":")" + ended + R"(","ended":")" + ended + R"(","outcome":0,"seconds":)" +
           seconds + R"(,"device":{"number1":1,"number2":)" + std::to_string(n) + "}}";
}

// Kept together because the text report needs the figures as well as a description of the set they
// came from.
struct Read {
    RecordSet Set;
    Figures F;
};

Read FiguresOf(const std::vector<std::string>& lines, const Filters& only = {}) {
    Read r;
    std::vector<RecordText> texts;
    // Lines are numbered from 1, as in a file; the numbers expected in LeftOut are these.
    for (size_t i = 0; i < lines.size(); ++i) texts.push_back(RecordText{lines[i], "t", long(i + 1), {}});
    RecordReader reader(r.Set);
    reader.Read(texts);
    // A mistake in a test's own line shows up here, instead of as a figure that is short by one.
    EXPECT_EQ(r.Set.NotRecords.size(), 0u);
    // Now: long after any of the lines.
    const ReportSpan span{only.HasSince, only.HasUntil, only.SinceMs, only.UntilMs, INT64_MAX / 2};
    // The same filters both choose the attempts and bound the span, so the two cannot disagree.
    r.F = ComputeFigures(SelectAttempts(r.Set, only), span);
    return r;
}

// Writes each bin as its start in seconds and its count, with a plus for the open one: "28.0:2
// 600.0+:1". Empty bins are written too, so a gap in the layout would show.
std::string BinsOf(const Figures& f) {
    std::string out;
    for (const HistogramBin& b : f.Histogram) {
        if (!out.empty()) out += " ";
        out += Fixed(double(b.FromMs) / 1000, 1) + (b.Open ? "+" : "") + ":" + std::to_string(b.Count);
    }
    return out;
}

TEST(ReportBounds, CycleTimesAtOrPastTheCapGoIntoTheOpenBin) {
    UseZone("UTC");
    struct Case {
        const char* Name;
        std::vector<const char*> Seconds;
        const char* Bins;
        const char* Median;
        const char* P90;
    };
    // The percentile is interpolated between ranks. For 28, 29, 30.5 and 47 the 90th lies at 0.9 *
    // 3 = 2.7, so 30.5 + 0.7 * 16.5 = 42.05. With 1e300 counted as 10^12 it is 10^9 + 0.7 * (10^12
    // - 10^9) = 700300000000. Values in the open bin do not widen the others: 30 and 31 still get
    // bins of 0.1 s beside 1e9.
    const Case cases[] = {
        {"below the cap: bins of 2 s", {"28", "29", "30.5", "47"},
         "28.0:2 30.0:1 32.0:0 34.0:0 36.0:0 38.0:0 40.0:0 42.0:0 44.0:0 46.0:1", "29.750", "42.050"},
        {"the widest bins reach the cap", {"0.1", "599.9"},
         "0.0:1 60.0:0 120.0:0 180.0:0 240.0:0 300.0:0 360.0:0 420.0:0 480.0:0 540.0:1", "300.000", "539.920"},
        {"the cap itself is in the open bin", {"30", "600"}, "30.0:1 600.0+:1", "315.000", "543.000"},
        // The median and 90th percentile stay exact over every cycle; a
        // seconds past 10^12 counts as 10^12.
        {"far past the cap", {"30", "31", "1e9", "1e300"},
         "30.0:1 30.1:0 30.2:0 30.3:0 30.4:0 30.5:0 30.6:0 30.7:0 30.8:0 30.9:0 31.0:1 600.0+:2",
         "500000015.500", "700300000000.000"},
        {"only past the cap", {"1e9"}, "600.0+:1", "1000000000.000", "1000000000.000"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        // Each attempt gets a device number of its own, so none is a repeat of another's device.
        for (size_t i = 0; i < c.Seconds.size(); ++i)
            lines.push_back(Done("2026-12-21T06:00:00.000Z", c.Seconds[i], int(i + 1)));
        const Read r = FiguresOf(lines);
        EXPECT_EQ(BinsOf(r.F), c.Bins) << c.Name;
        EXPECT_EQ(Fixed(r.F.Line.Cycle.MedianS, 3), c.Median) << c.Name;
        EXPECT_EQ(Fixed(r.F.Line.Cycle.P90S, 3), c.P90) << c.Name;
        // The one more is the open bin, which comes on top of the bins below the cap.
        EXPECT_LE(r.F.Histogram.size(), size_t(MaxCycleBins) + 1) << c.Name;
    }
}

// Alone, `a` spans 28 to 31.5 s below the cap and `b` 29 to 46.999 s; together they span 28 to
// 46.999 s. The bins must therefore be laid out from the merged counts, not taken over from either
// side.
TEST(ReportBounds, HistogramsMergeAsOne) {
    CycleHistogram a, b, both;
    for (const int64_t ms : {int64_t(28000), int64_t(31500), int64_t(700000)}) {
        a.Count(ms);
        both.Count(ms);
    }
    for (const int64_t ms : {int64_t(46999), int64_t(29000), int64_t(1) << 60}) {
        b.Count(ms);
        both.Count(ms);
    }
    a.Merge(b);
    // Unlike BinsOf this writes both ends of a bin in milliseconds, so a difference in width fails
    // the comparison as well.
    auto text = [](const std::vector<HistogramBin>& bins) {
        std::string out;
        for (const HistogramBin& x : bins)
            out += std::to_string(x.FromMs) + (x.Open ? "+" : "-" + std::to_string(x.ToMs)) + ":" +
                   std::to_string(x.Count) + " ";
        return out;
    };
    // The first check holds merging against counting everything in one histogram; the second pins
    // the bins themselves, so that both cannot be wrong in the same way. 28000 and 29000 share the
    // first bin, and 700000 and 2^60 the open one.
    EXPECT_EQ(text(a.Bins()), text(both.Bins()));
    EXPECT_EQ(text(a.Bins()),
              "28000-30000:2 30000-32000:1 32000-34000:0 34000-36000:0 36000-38000:0 38000-40000:0 "
              "40000-42000:0 42000-44000:0 44000-46000:0 46000-48000:1 600000+:2 ");
}

// Each case: its zone, the attempts' ends in order of the lines, the bounds;
// the hours listed (local "HH:MM units/attempts"), the lines left out of
// them, and the span the report names.
TEST(ReportBounds, HoursCoverAtMostTheYearWithTheMostAttempts) {
    struct Case {
        const char* Name;
        const char* Zone;
        std::vector<const char*> Ended;
        const char* Since;  // null: none
        const char* Until;
        const char* Hours;
        std::vector<long> LeftOut;
        const char* Span;
    };
    // With no bound given, the span runs from the first to the last attempt inside the chosen
    // stretch; a given bound replaces its end of the span. The hour that a bound falls in is
    // listed, but not one that begins at --until: 08:30 lists 08:00, while 09:00 stops at 08:00.
    // In the fall-back case 00:10Z and 01:10Z are both 02:10 in Berlin, yet they count in separate
    // hours.
    const Case cases[] = {
        {"a clock centuries ahead",
         "UTC",
         {"2026-12-21T06:10:00.000Z", "2026-12-21T06:40:00.000Z", "2026-12-21T07:05:00.000Z",
          "2500-01-01T00:00:00.000Z"},
         nullptr,
         nullptr,
         "06:00 2/2 07:00 1/1",
         {4},
         "2026-12-21 06:10 to 2026-12-21 07:05"},
        {"a clock reset, and the last millisecond a record can say",
         "UTC",
         {"1970-01-01T00:00:00.000Z", "2026-12-21T06:10:00.000Z", "2026-12-21T08:40:00.000Z",
          "9999-12-31T23:59:59.999Z"},
         nullptr,
         nullptr,
         "06:00 1/1 07:00 0/0 08:00 1/1",
         {1, 4},
         "2026-12-21 06:10 to 2026-12-21 08:40"},
        {"two stretches: the one with more attempts",
         "UTC",
         {"2025-01-01T10:00:00.000Z", "2025-01-01T10:30:00.000Z", "2026-12-21T06:10:00.000Z",
          "2026-12-21T06:20:00.000Z", "2026-12-21T06:30:00.000Z"},
         nullptr,
         nullptr,
         "06:00 3/3",
         {1, 2},
         "2026-12-21 06:10 to 2026-12-21 06:30"},
        {"two stretches as full: the later",
         "UTC",
         {"2024-06-01T10:00:00.000Z", "2026-12-21T06:10:00.000Z"},
         nullptr,
         nullptr,
         "06:00 1/1",
         {1},
         "2026-12-21 06:10 to 2026-12-21 06:10"},
        {"--since fixes the first hour; of two stretches as full, the nearer",
         "UTC",
         {"2026-12-21T07:10:00.000Z", "3000-01-01T00:00:00.000Z"},
         "2026-12-21T06:00Z",
         nullptr,
         "06:00 0/0 07:00 1/1",
         {2},
         "2026-12-21 06:00 to 2026-12-21 07:10"},
        {"--until fixes the last hour", "UTC", {"1999-01-01T00:00:00.000Z", "2026-12-21T06:10:00.000Z"}, nullptr,
         "2026-12-21T08:30Z", "06:00 1/1 07:00 0/0 08:00 0/0", {1}, "2026-12-21 06:10 to 2026-12-21 08:30"},
        {"bounds within a year and no attempt: their every hour", "UTC", {}, "2026-12-21T06:00Z",
         "2026-12-21T09:00Z", "06:00 0/0 07:00 0/0 08:00 0/0", {}, "2026-12-21 06:00 to 2026-12-21 09:00"},
        {"bounds years apart and no attempt: no hour", "UTC", {}, "2020-01-01T00:00Z", "2030-01-01T00:00Z", "", {},
         "2020-01-01 00:00 to 2030-01-01 00:00"},
        // The night the clocks go back: 02:00 comes twice, each an hour.
        {"the fall-back night",
         "Europe/Berlin",
         {"2026-10-24T23:10:00.000Z", "2026-10-25T00:10:00.000Z", "2026-10-25T00:40:00.000Z",
          "2026-10-25T01:10:00.000Z", "2026-10-25T02:10:00.000Z"},
         nullptr,
         nullptr,
         "01:00 1/1 02:00 2/2 02:00 1/1 03:00 1/1",
         {},
         "2026-10-25 01:10 to 2026-10-25 03:10"},
    };
    for (const Case& c : cases) {
        // Set before anything is computed, because both the cutting into hours and the texts
        // compared below go by local time.
        UseZone(c.Zone);
        std::vector<std::string> lines;
        for (size_t i = 0; i < c.Ended.size(); ++i) lines.push_back(Done(c.Ended[i], "30", int(i + 1)));
        Filters only;
        // Each case starts from fresh filters, so a bound of the case before does not carry over.
        if (c.Since) {
            ASSERT_TRUE(ParseTimeArgument(c.Since, only.SinceMs)) << c.Name;
        }
        if (c.Until) {
            ASSERT_TRUE(ParseTimeArgument(c.Until, only.UntilMs)) << c.Name;
        }
        only.HasSince = c.Since != nullptr;
        only.HasUntil = c.Until != nullptr;
        const Read r = FiguresOf(lines, only);
        std::string hours;
        // Summed from the listed hours to hold against HourUnits: that total must leave out the
        // same attempts as the list does, while Line.Units further down still counts them.
        long units = 0;
        for (const HourCount& h : r.F.Hours) {
            hours += (hours.empty() ? "" : " ") + LocalTimeText(h.StartMs, "%H:%M") + " " + std::to_string(h.Units) +
                     "/" + std::to_string(h.Attempts);
            units += h.Units;
        }
        EXPECT_EQ(hours, c.Hours) << c.Name;
        EXPECT_EQ(r.F.HourUnits, units) << c.Name;
        std::vector<long> leftOut;
        // The lines are compared in order, so LeftOut has to name them in the order of the file.
        for (const OutsideHours& o : r.F.LeftOut) leftOut.push_back(o.Line);
        EXPECT_EQ(leftOut, c.LeftOut) << c.Name;
        // Every attempt counts everywhere else.
        EXPECT_EQ(r.F.Line.Units, long(c.Ended.size())) << c.Name;
        // Asserted, since the two ends mean something only when there is a span. The cases without
        // attempts have one too, from their bounds.
        ASSERT_TRUE(r.F.HasSpan) << c.Name;
        EXPECT_EQ(LocalTimeText(r.F.FromMs, "%Y-%m-%d %H:%M") + " to " + LocalTimeText(r.F.ToMs, "%Y-%m-%d %H:%M"),
                  c.Span)
            << c.Name;
        // However far apart the times lie, the list of hours stays within this limit.
        EXPECT_LE(r.F.Hours.size(), size_t(MaxSpanHours)) << c.Name;
    }
    // Puts the process back to UTC for the tests that run after this one.
    UseZone("UTC");
}

TEST(ReportBounds, TheTerminalCountsTheAttemptsOutsideItsHours) {
    UseZone("UTC");
    // Two units in the ten minutes from 06:10 to 06:20 make 12.0 an hour. The second, with its
    // 1e300 seconds, still counts as a unit and goes into the last line of the histogram; the
    // third, in 2500, is left out of the hours only.
    const Read r = FiguresOf({Done("2026-12-21T06:10:00.000Z", "30", 1), Done("2026-12-21T06:20:00.000Z", "1e300", 2),
                              Done("2500-01-01T00:00:00.000Z", "30", 3)});
    // The whole report is printed on a failure, since a line that is merely spaced differently
    // would otherwise be hard to find.
    const std::string text = TextReport(r.F, DescribeSource(r.Set, {}));
    for (const char* line : {"  2026-12-21 06:00      2         2  partial: 10 min\n", 
                             "  Average: 12.0 units per hour over 10 min, 2026-12-21 06:10 to 2026-12-21 06:20\n",
                             "  and 1 attempt that ended outside these hours (each is named on stderr)\n",
                             "  600.0 or more         1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// ---- Record files -----------------------------------------------------------------

class Scratch {
public:
    // mkdtemp writes the name it chose over the six X's, so it needs an array it can change and
    // not a literal. Each test gets a new, empty folder.
    Scratch() {
        char name[] = "/tmp/zepran-report-test-XXXXXX";
        Dir = mkdtemp(name);
    }
    // Runs also when an ASSERT leaves the test early, so links, FIFOs and long files do not stay
    // behind. remove_all removes a symbolic link itself, not what it points to.
    ~Scratch() { std::filesystem::remove_all(Dir); }
    std::string Path(const char* name) const { return Dir + "/" + name; }
    std::string Dir;
};

const std::string First = Done("2026-12-21T06:10:00.000Z", "30", 1);
const std::string Last = Done("2026-12-21T06:20:00.000Z", "30", 2);

// The reader's verdicts on a file, line by line: "A" an attempt, else why not.
std::string VerdictsOf(const std::string& path, RecordSet& set) {
    // Each line starts as "?" and is overwritten by its verdict, so one that was counted but
    // neither kept nor refused stays visible. Line numbers start at 1, hence the - 1. An error of
    // the file as a whole is returned in place of any verdicts.
    RecordReader reader(set);
    const LineError e = ReadRecordFile(path, reader);
    if (e) return "error: " + e.Text();
    std::vector<std::string> v(size_t(set.Lines), "?");
    for (const Attempt& a : set.Attempts) v[size_t(a.Line - 1)] = "A";
    for (const NotARecord& n : set.NotRecords) v[size_t(n.Line - 1)] = n.Why;
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : " | ") + s;
    return out;
}

TEST(ReportFiles, ALineLongerThanTheLongestIsPassedOverToItsLineFeed) {
    Scratch s;
    // A line of `middle` bytes between two records; `sparse`: a hole in it.
    struct Case {
        const char* Name;
        size_t Middle;
        bool Sparse;
        bool LineFeedAtEnd;
    };
    const size_t mib = 1 << 20;
    // The first case is the shortest line that is refused. The sparse ones make a line of 3 GiB
    // without writing it out, and the last checks that a line which ends with the file still gets
    // its verdict.
    const Case cases[] = {
        {"one byte past the longest", LongestRecordLine + 1, false, true},
        {"past the block read at a time", 40 * mib + 3, false, true},
        {"three gigabytes, mostly a hole", size_t(3) << 30, true, true},
        {"a hole to the end, no line feed", size_t(3) << 30, true, false},
    };
    for (const Case& c : cases) {
        const std::string path = s.Path("long.jsonl");
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            // The opening {"x":" is 6 bytes, so Middle - 6 letters after it make a line of exactly
            // Middle bytes. The stream closes with its block, before truncate or the second stream
            // touches the file.
            f << First << "\n" << "{\"x\":\"";
            if (!c.Sparse) f << std::string(c.Middle - 6, 'a');
        }
        if (c.Sparse) {
            // Lengthens the file to the first record, its line feed and Middle bytes. The added
            // part reads as zeros and, where the file system keeps holes, takes hardly any disk.
            ASSERT_EQ(truncate(path.c_str(), off_t(First.size() + 1 + c.Middle)), 0);
        }
        if (c.LineFeedAtEnd) {
            // Appending puts the line feed after the hole. The record behind it proves that
            // reading picks up again at the right byte.
            std::ofstream f(path, std::ios::binary | std::ios::app);
            f << "\n" << Last << "\n";
        }
        RecordSet set;
        const std::string why = "longer than " + std::to_string(LongestRecordLine) + " bytes";
        // Without the closing line feed there is no third record, so only two verdicts are
        // expected.
        EXPECT_EQ(VerdictsOf(path, set), c.LineFeedAtEnd ? "A | " + why + " | A" : "A | " + why) << c.Name;
    }
}

TEST(ReportFiles, APipeIsReadToItsEndAndAFifoWithoutWriterAsEmpty) {
    Scratch s;
    const std::string fifo = s.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        // An ordinary blocking open of a FIFO for reading waits until someone opens it for
        // writing. Nobody does here, so this would hang if the reader opened it that way.
        RecordSet set;
        EXPECT_EQ(VerdictsOf(fifo, set), "");
        EXPECT_EQ(set.Lines, 0);
    }
    // A writer that comes first, pauses after its first line (the reader
    // then finds the pipe empty, and waits) and goes when it has written.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        // The middle line starts with an n that does not begin "null", which is what the parser's
        // message in the expected verdict is about.
        const std::string first = First + "\n", rest = "no record\n" + Last;  // the last line without its line feed
        EXPECT_EQ(write(fds[1], first.data(), first.size()), ssize_t(first.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(fds[1], rest.data(), rest.size()), ssize_t(rest.size()));
        // The reader sees the end of the pipe only once its last writing end is closed, and this
        // is the only one; without it the read below would not finish.
        close(fds[1]);
    });
    RecordSet set;
    // /dev/fd/N lets the open pipe be given by path, as a shell's process substitution does.
    EXPECT_EQ(VerdictsOf("/dev/fd/" + std::to_string(fds[0]), set), "A | not JSON (Problem while parsing an atom "
                                                                     "starting with the letter 'n') | A");
    // Joined before the reading end is closed: a write to a pipe that nobody reads raises SIGPIPE,
    // which would end the test program.
    writer.join();
    close(fds[0]);
}

TEST(ReportFiles, WhatIsNoFileNorPipeIsNotOpened) {
    Scratch s;
    struct Case {
        std::string Path;
        const char* Why;
    };
    // /dev/zero never ends, so reading it would not return. The last two cases look only for the
    // system's own message, wherever the path stands in the text.
    const Case cases[] = {
        {"/dev/zero", "/dev/zero: not a regular file or a pipe"},
        {"/dev/null", "/dev/null: not a regular file or a pipe"},
        {s.Dir, "Is a directory"},
        {s.Path("missing"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        RecordSet set;
        const std::string got = VerdictsOf(c.Path, set);
        // The prefix comes from VerdictsOf and shows that the file as a whole was refused, not a
        // line in it.
        EXPECT_EQ(got.substr(0, 7), "error: ") << c.Path;
        EXPECT_NE(got.find(c.Why), std::string::npos) << got;
    }
}

// ---- Outputs ----------------------------------------------------------------------

struct Identity {
    dev_t Dev;
    ino_t Ino;
    mode_t Mode;
    off_t Size;
    bool operator==(const Identity&) const = default;
};
Identity IdentityOf(const std::string& path) {
    // lstat looks at a link itself and does not follow it, so a link replaced by a regular file
    // shows, and the dangling one can be examined too.
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    // Only a regular file's size is compared; for the other kinds it says nothing about what was
    // written.
    return {st.st_dev, st.st_ino, st.st_mode, S_ISREG(st.st_mode) ? st.st_size : 0};
}

TEST(ReportOutputs, OnlyARegularFileOrANewOneIsReplaced) {
    Scratch s;
    const std::string old = s.Path("old.csv"), link = s.Path("link.csv"), dangling = s.Path("dangling.csv"),
                      folder = s.Path("folder"), fifo = s.Path("fifo.csv");
    // The temporary stream is closed at the end of the statement, so all 16 bytes are in the file
    // before anything else uses it.
    std::ofstream(old) << "the last report\n";
    ASSERT_EQ(symlink(old.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink(s.Path("nowhere").c_str(), dangling.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string Path;
        const char* Is;
    };
    const Case refused[] = {
        {link, "a symbolic link"},     {dangling, "a symbolic link"}, {folder, "a folder"},
        {fifo, "a FIFO"},              {"/dev/null", "a character device"},
    };
    for (const Case& c : refused) {
        const Identity before = IdentityOf(c.Path);
        // Both calls run before the first pass of the loop. The check made beforehand and the
        // write itself must refuse with the same words, and the comparison after the loop shows
        // that neither touched the path.
        for (const LineError& e : {CheckOutputPath("--csv", c.Path), WriteOutput("--csv", c.Path, "new\n")}) {
            EXPECT_EQ(e.Kind, LineErrorKind::Usage) << c.Path;
            EXPECT_EQ(e.Text(), c.Path + ": is " + c.Is +
                                    ", not a regular file (--csv writes to a regular file, a new file, or - for "
                                    "standard output)");
        }
        EXPECT_EQ(IdentityOf(c.Path), before) << c.Path;
    }
    // Writing through link.csv would have left the 4 bytes of "new\n" here in place of the 16.
    EXPECT_EQ(IdentityOf(old).Size, 16);
    // A regular file is replaced, a new one made; nothing else is left.
    for (const std::string& path : {old, s.Path("new.csv")}) {
        // A LineError is true when there is an error, so false means success.
        EXPECT_FALSE(CheckOutputPath("--html", path)) << path;
        EXPECT_FALSE(WriteOutput("--html", path, "new\n")) << path;
        std::ifstream f(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "new\n");
    }
    // The list is sorted because a directory is read in no particular order. It must hold no
    // temporary file from the writing, and no "nowhere", which writing through the dangling link
    // would have made.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(s.Dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dangling.csv", "fifo.csv", "folder", "link.csv", "new.csv", "old.csv"}));
    // A file left inside the folder would not show in the list above, which covers only the top
    // level.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
