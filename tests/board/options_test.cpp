// zepran-board's command line and configuration file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "board/options.h"

namespace {
// Builds the argument vector a main would receive, with the program name first, and runs the real
// parser on it. The strings are taken by value because argv needs writable char pointers, and
// those pointers stay valid only while args lives, which covers the call. No null pointer ends the
// vector, so the parser has to go by the count. The result tests false on success, which is what
// ASSERT_FALSE relies on below.
LineError Parse(std::vector<std::string> args, BoardOptions* o) {
    std::vector<char*> argv{const_cast<char*>("zepran-board")};
    for (std::string& a : args) argv.push_back(a.data());
    return ParseBoardOptions(int(argv.size()), argv.data(), o);
}

TEST(BoardOptions, WhatTheCommandLineSets) {
    BoardOptions o;
    ASSERT_FALSE(Parse({"--db", "dbname=zepran user=zepran_board"}, &o));
    EXPECT_EQ(o.ListenAddress, "127.0.0.1");
    EXPECT_EQ(o.ListenPort, 8470);
    // -1 means no target; 0 could not serve, since it is itself an allowed percentage.
    EXPECT_EQ(o.TargetFpy, -1);
    EXPECT_EQ(o.PollMs, 5000);
    BoardOptions v;
    // The value after --db= contains an equals sign of its own, so only the first one ends the
    // option's name. The brackets keep the colons of an IPv6 address apart from the one before the
    // port, and are gone from ListenAddress.
    ASSERT_FALSE(Parse({"--db=dbname=zepran", "--listen", "[::1]:8080", "--target-fpy", "92.5", "--poll", "86400",
                        "--max-streams", "100"},
                       &v));
    EXPECT_EQ(v.ListenAddress, "::1");
    EXPECT_EQ(v.ListenPort, 8080);
    EXPECT_EQ(v.TargetFpy, 92.5);
    // The option is in seconds and the field in milliseconds: 86400 * 1000 = 86400000, from the
    // largest value the option takes.
    EXPECT_EQ(v.PollMs, 86400000);
    EXPECT_EQ(v.MaxStreams, 100);
}

TEST(BoardOptions, WrongArgumentsAreSaid) {
    struct Case {
        std::vector<std::string> Args;
        // The whole message, compared exactly, so a change to the wording or to the help hint has
        // to be made here too.
        const char* Said;
    };
    const Case cases[] = {
        {{}, "--db: the line's database must be given (see zepran-board --help)"},
        {{"--db"}, "--db: needs a value (see zepran-board --help)"},
        {{"--db", "host='x"}, "--db: libpq cannot read the connection string (see zepran-board --help)"},
        {{"--db", "x=1 password=secret"}, "--db: libpq cannot read the connection string (see zepran-board --help)"},
        {{"--db", "dbname=z", "--listen", "8470"}, "--listen: not ADDRESS:PORT: 8470 (see zepran-board --help)"},
        {{"--db", "dbname=z", "--listen", "127.0.0.1:70000"},
         "--listen: not ADDRESS:PORT: 127.0.0.1:70000 (see zepran-board --help)"},
        {{"--db", "dbname=z", "--listen", "::1:80"}, "--listen: not ADDRESS:PORT: ::1:80 (see zepran-board --help)"},
        // The report's own words for a target it refuses.
        {{"--db", "dbname=z", "--target-fpy", "101"},
         "--target-fpy: '101' is not a percent from 0 to 100 (see zepran-board --help)"},
        {{"--db", "dbname=z", "--target-fpy", "nan"},
         "--target-fpy: 'nan' is not a percent from 0 to 100 (see zepran-board --help)"},
        {{"--db", "dbname=z", "--target-fpy", "-5"},
         "--target-fpy: '-5' is not a percent from 0 to 100 (see zepran-board --help)"},
        {{"--db", "dbname=z", "--report-config"}, "--report-config: needs a value (see zepran-board --help)"},
        {{"--db", "dbname=z", "--poll", "0"}, "--poll: not a number from 0.1 to 86400: 0 (see zepran-board --help)"},
        {{"--db", "dbname=z", "--max-streams", "2.5"}, "--max-streams: not a whole number: 2.5 (see zepran-board --help)"},
        {{"--db", "dbname=z", "--max-streams", "10001"},
         "--max-streams: not a number from 1 to 10000: 10001 (see zepran-board --help)"},
        {{"--db", "dbname=z", "--shout"}, "--shout: unknown option (see zepran-board --help)"},
        {{"board.conf"}, "board.conf: not an option (see zepran-board --help)"},
    };
    for (const Case& c : cases) {
        // Fresh options for each row, so that a database set by one row cannot hide its absence in
        // another.
        BoardOptions o;
        const LineError e = Parse(c.Args, &o);
        EXPECT_EQ(e.Kind, LineErrorKind::Usage) << c.Said;
        EXPECT_EQ(e.Text(), c.Said);
        // A password given in the connection string is never said.
        EXPECT_EQ(e.Text().find("secret"), std::string::npos);
    }
}

TEST(BoardOptions, TheConfigurationFileGivesWhatTheCommandLineDoesNot) {
    const std::string path = testing::TempDir() + "board-options.conf";
    {
        std::ofstream f(path);
        // Covers a comment line, blanks around a setting, an empty line and a comment after a
        // value. The db value keeps its inner equals signs and loses its outer blanks.
        f << "# the board\n  db = dbname=zepran user=zepran_board  \n\nlisten = 0.0.0.0:8471 # every interface\n"
             "poll = 2.5\n";
    }
    BoardOptions o;
    // Both places set the address and port, and the command line wins; db and poll come from the
    // file alone, 2.5 seconds becoming 2500 ms.
    ASSERT_FALSE(Parse({"--config", path, "--listen", "127.0.0.1:9000"}, &o));
    EXPECT_EQ(o.Conninfo, "dbname=zepran user=zepran_board");
    EXPECT_EQ(o.ListenAddress, "127.0.0.1");
    EXPECT_EQ(o.ListenPort, 9000);
    EXPECT_EQ(o.PollMs, 2500);
    {
        std::ofstream f(path);
        f << "db = dbname=zepran\nshifts = early\n";
    }
    BoardOptions bad;
    EXPECT_EQ(Parse({"--config", path}, &bad).Text(), path + ":2: shifts: unknown setting");
    // The shifts and the target are the report's: one place for both tools.
    {
        std::ofstream f(path);
        f << "db = dbname=zepran\ntarget-fpy = 95\n";
    }
    BoardOptions target;
    EXPECT_EQ(Parse({"--config", path}, &target).Text(),
              path + ":2: target-fpy: set in report.conf, where zepran-report reads it too");
    BoardOptions missing;
    EXPECT_EQ(Parse({"--config", path + ".none"}, &missing).Text(),
              path + ".none: cannot be read: No such file or directory");
    std::remove(path.c_str());
}
// The shifts and the target come from report.conf, as zepran-report reads
// it; --target-fpy is taken over it, as by the report.
TEST(BoardOptions, TheShiftsAndTheTargetAreTheReports) {
    const std::string path = testing::TempDir() + "board-options-report.conf";
    {
        std::ofstream f(path);
        f << "# the line's shifts\nshift early = 06:00-14:00\nshift night = 22:00-06:00\ntarget-fpy = 95\n";
    }
    BoardOptions o;
    ASSERT_FALSE(Parse({"--db", "dbname=zepran", "--report-config", path}, &o));
    // Stops the test here if the count is wrong, before Shifts[1] is read.
    ASSERT_EQ(o.Report.Shifts.size(), 2u);
    EXPECT_EQ(o.Report.Shifts[1].Name, "night");
    EXPECT_EQ(o.Report.Shifts[1].StartMinute, 22 * 60);
    // The end, 360, is less than the start, 1320: a shift over midnight keeps its plain minutes of
    // the day, with no 1440 added.
    EXPECT_EQ(o.Report.Shifts[1].EndMinute, 6 * 60);
    EXPECT_EQ(o.TargetFpy, 95);
    BoardOptions given;
    // The target is given ahead of the file that also sets one, so this shows that the order of
    // the arguments does not decide which holds.
    ASSERT_FALSE(Parse({"--target-fpy", "92.5", "--db", "dbname=zepran", "--report-config=" + path}, &given));
    EXPECT_EQ(given.TargetFpy, 92.5);
    // Without report.conf (the default one may be missing): no shifts, no target.
    BoardOptions none;
    ASSERT_FALSE(Parse({"--db", "dbname=zepran"}, &none));
    EXPECT_TRUE(none.Report.Shifts.empty());
    EXPECT_EQ(none.TargetFpy, -1);
    // One named must be there, and be right, with the report's words.
    BoardOptions missing;
    EXPECT_EQ(Parse({"--db", "dbname=zepran", "--report-config", path + ".none"}, &missing).Text(),
              path + ".none: No such file or directory");
    {
        std::ofstream f(path);
        f << "shift early = 06:00-14:00\nshift early = 14:00-22:00\n";
    }
    BoardOptions twice;
    // A repeated name is an error at its second line, not a replacement of the first shift, and
    // the hint names the report's manual instead of this program's help.
    const LineError e = Parse({"--db", "dbname=zepran", "--report-config", path}, &twice);
    EXPECT_EQ(e.Kind, LineErrorKind::Usage);
    EXPECT_EQ(e.Text(), path + ":2: the shift 'early' is given twice (see man zepran-report)");
    std::remove(path.c_str());
}
}  // namespace
