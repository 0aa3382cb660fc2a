// zepran-ship's command line and configuration file.
#include "ship/options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {
// True when the words are taken; otherwise `error` is what zepran-ship says.
bool Parse(std::vector<std::string> words, ShipOptions* o, std::string* error, std::string* warning = nullptr) {
    // The program's name goes in before any pointer is taken, because inserting moves the strings
    // and argv points straight into them; the words must then stay as they are until the call
    // returns.
    words.insert(words.begin(), "zepran-ship");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    std::string ignored;
    const LineError e = ParseShipOptions(int(argv.size()), argv.data(), o, warning ? warning : &ignored);
    if (e) *error = "zepran-ship: " + e.Text();
    // A refusal has to be of the Usage kind whether a word or the configuration file caused it.
    // With that checked here, the tests below compare only the text.
    EXPECT_TRUE(!e || e.Kind == LineErrorKind::Usage) << *error;
    return !e;
}

// Puts the text in a new file under /tmp and returns its path; the caller removes the file.
std::string Config(const std::string& text, int mode = 0600) {
    char name[] = "/tmp/zepran-ship-conf-XXXXXX";
    const int fd = mkstemp(name);
    const ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
    // mkstemp creates the file as 0600, and chmod is not cut by the umask, so the file ends up
    // with exactly the mode asked for.
    chmod(name, mode);
    return name;
}
}  // namespace

TEST(ShipOptions, WrongArgumentsSayWhat) {
    struct {
        std::vector<std::string> Words;
        const char* Error;
    } const cases[] = {
        {{"--record", "r.jsonl"}, "no database: give --db CONNINFO, or db in the --config file"},
        {{"--db", "host=x"}, "nothing to ship: give --record PATH, or record in the --config file"},
        {{"--db", "a", "--db", "b", "--record", "r"}, "--db given twice"},
        {{"--db", "a", "--record"}, "--record needs a PATH"},
        {{"--db", "a", "--record", "r", "--once=yes"}, "--once takes no value"},
        {{"--db", "a", "--init-db", "--record", "r"}, "--init-db ships nothing: leave out --record"},
        {{"--db", "a", "--init-db", "--once"}, "--init-db and --once do not go together"},
        {{"--db", "a", "--recrod", "r"}, "unexpected argument '--recrod'"},
        {{"--db", "a", "--record", "r", "\x1b[2J"}, "unexpected argument '\\x1B[2J'"},
        // libpq cannot read these: a wrong argument, said without the text.
        {{"--db", "host=x password=hunter2 = broken", "--record", "r"}, "--db: libpq cannot read the connection string"},
        {{"--db", "postgresql://u:hunter2@[::1/zepran", "--record", "r", "--once"},
         "--db: libpq cannot read the connection string"},
        {{"--db", "host='x", "--init-db"}, "--db: libpq cannot read the connection string"},
    };
    for (const auto& c : cases) {
        ShipOptions o;
        std::string error;
        EXPECT_FALSE(Parse(c.Words, &o, &error));
        // The table holds only the reason; a wrong argument is said with the hint to --help behind
        // it, while errors inside a configuration file carry no hint.
        EXPECT_EQ(error, "zepran-ship: " + std::string(c.Error) + " (see zepran-ship --help)");
    }
}

TEST(ShipOptions, RecordsAreTakenAsAbsolutePathsInTheirOrder) {
    ShipOptions o;
    std::string error;
    // Both spellings of an option are mixed, and only the first "=" of a word ends its name:
    // "--db=host=/run/pg dbname=z" gives "host=/run/pg dbname=z".
    ASSERT_TRUE(Parse({"--db=host=/run/pg dbname=z", "--record", "/var/r/a.jsonl", "--record=b/", "--once"}, &o, &error))
        << error;
    EXPECT_EQ(o.Mode, ShipMode::Ship);
    EXPECT_EQ(o.Conninfo, "host=/run/pg dbname=z");
    EXPECT_TRUE(o.Once);
    ASSERT_EQ(o.Sources.size(), 2u);
    EXPECT_EQ(o.Sources[0], "/var/r/a.jsonl");
    // What "b/" becomes depends on the working directory of the test, so only the leading slash is
    // checked.
    EXPECT_EQ(o.Sources[1][0], '/');
    ASSERT_TRUE(Parse({"--help"}, &o, &error));
    EXPECT_EQ(o.Mode, ShipMode::Help);
    // The same ShipOptions is filled again: --init-db goes with neither --record nor --once, so
    // this passes only if those of the first call no longer count.
    ASSERT_TRUE(Parse({"--db", "host=x", "--init-db"}, &o, &error));
    EXPECT_EQ(o.Mode, ShipMode::InitDb);
}

TEST(ShipOptions, TheConfigurationGivesDbAndRecordsAndTheCommandLineWins) {
    const std::string path = Config("# shipping\n\n  db = host=db1 dbname=zepran  \nrecord = /var/lib/zepran/records\n");
    ShipOptions o;
    std::string error, warning;
    ASSERT_TRUE(Parse({"--config", path, "--record", "/x.jsonl"}, &o, &error, &warning)) << error;
    EXPECT_EQ(o.Conninfo, "host=db1 dbname=zepran");
    // Records add up, the file's before the command line's, whereas a db of the command line
    // replaces the file's, as the next call shows.
    EXPECT_EQ(o.Sources, (std::vector<std::string>{"/var/lib/zepran/records", "/x.jsonl"}));
    EXPECT_EQ(warning, "");
    ASSERT_TRUE(Parse({"--config", path, "--db", "service=line"}, &o, &error)) << error;
    EXPECT_EQ(o.Conninfo, "service=line");
    // A record line in the file does not clash with --init-db, although --record on the command
    // line does, so one configuration serves both modes.
    ASSERT_TRUE(Parse({"--config", path, "--init-db"}, &o, &error)) << error;
    EXPECT_EQ(o.Mode, ShipMode::InitDb);
    std::remove(path.c_str());
}

TEST(ShipOptions, AConfigurationThatCannotBeReadSaysWhereAndWhy) {
    struct {
        const char* Text;
        const char* Error;
    } const cases[] = {
        {"db = x\nrecrod = y\n", ":2: expected \"db = CONNINFO\" or \"record = PATH\""},
        {"db = x\ndb = y\n", ":2: db given twice"},
        {"just words\n", ":1: expected \"db = CONNINFO\" or \"record = PATH\""},
        {"db = x\nrecord =\n", ":2: record needs a PATH"},
        {"record = /r\ndb = host=x password=hunter2 = broken\n", ":2: libpq cannot read the connection string"},
    };
    for (const auto& c : cases) {
        const std::string path = Config(c.Text);
        ShipOptions o;
        std::string error;
        EXPECT_FALSE(Parse({"--config", path}, &o, &error));
        // The place is the path and a line number counted from 1: "db = x\nrecrod = y\n" fails at
        // its second line, hence ":2:".
        EXPECT_EQ(error, "zepran-ship: " + path + c.Error) << c.Text;
        std::remove(path.c_str());
    }
    ShipOptions o;
    std::string error;
    EXPECT_FALSE(Parse({"--config", "/nonexistent/ship.conf"}, &o, &error));
    EXPECT_EQ(error, "zepran-ship: the configuration /nonexistent/ship.conf cannot be read: No such file or directory");
}

// A string with a stray "= broken" is refused when it is the one in use; here --db takes its
// place, so it must not stop the start.
TEST(ShipOptions, AConnectionStringOfTheConfigurationThatADbOptionReplacesIsNotRead) {
    const std::string path = Config("db = host=x = broken\nrecord = /r\n");
    ShipOptions o;
    std::string error;
    EXPECT_TRUE(Parse({"--config", path, "--db", "host=db1"}, &o, &error)) << error;
    EXPECT_EQ(o.Conninfo, "host=db1");
    std::remove(path.c_str());
}

TEST(ShipOptions, APasswordInAConfigurationEveryoneMayReadIsWarnedOf) {
    for (int mode : {0644, 0640}) {
        const std::string path = Config("db = host=db1 password=secret\nrecord = /r\n", mode);
        ShipOptions o;
        std::string error, warning;
        ASSERT_TRUE(Parse({"--config", path}, &o, &error, &warning)) << error;
        // Reading by others is what counts, not by the group: 0644 has the 0004 bit and must warn,
        // 0640 lacks it and must not.
        EXPECT_EQ(warning.empty(), mode == 0640) << warning;
        EXPECT_EQ(warning.find("secret"), std::string::npos);
        std::remove(path.c_str());
    }
}
