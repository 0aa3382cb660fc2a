// zepran-ship's options and configuration file.
#include "ship/options.h"

#include <libpq-fe.h>
#include <sys/stat.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "linedb/connection.h"
#include "record/printable.h"

namespace {
// Turns the command line, and the configuration file it may name, into one checked ShipOptions.
// ParseShipOptions gathers the arguments into a local copy, lets ReadShipConfig add the file's
// entries to it, and only then checks that the combination makes sense and that libpq can read the
// connection string. The caller's options are written on success alone, so after an error they are
// as they were. Record paths are made absolute as they are read, and from there on they no longer
// depend on the working directory.
constexpr char Help[] =
    "Usage: zepran-ship (--db CONNINFO | --config FILE) [--once] --record PATH ...\n"
    "       zepran-ship (--db CONNINFO | --config FILE) --init-db\n"
    "       zepran-ship --help\n"
    "       zepran-ship --version\n"
    "\n"
    "Forwards the lines of zepran's attempt record (zepran --record) from one or\n"
    "more record files to a PostgreSQL database, one row per attempt, each exactly\n"
    "once whatever stops or crashes meanwhile, and keeps doing so as lines are\n"
    "appended. The record files are the spool: while the database cannot be\n"
    "reached, or refuses the rows, the lines wait in them, and zepran-ship tries\n"
    "again after 1 s, then after twice as long each time, at most every 30 s. A\n"
    "line that is no record is kept aside in a table of its own with its file and\n"
    "position; shipping goes on. How a line is set up:\n"
    "/usr/share/doc/zepran-line/fleet.md.\n"
    "\n"
    "Options:\n"
    "  --db CONNINFO   the database, as a libpq connection string (\"host=db1\n"
    "                  dbname=zepran user=zepran_ship\"), a postgresql:// URI, or\n"
    "                  service=NAME of a service file; keep the password in a\n"
    "                  password file (PGPASSFILE), not here: a command line is\n"
    "                  seen by every user; zepran-ship never prints it\n"
    "  --record PATH   a record file, or a folder whose *.jsonl files are all\n"
    "                  shipped (also those that appear later); given more than\n"
    "                  once for several; a file renamed by a rotation is read to\n"
    "                  its end, a new file at the path from its start; PATH may\n"
    "                  be a symbolic link, a link inside the folder is skipped\n"
    "  --config FILE   read db and record from FILE, one \"key = value\" a line\n"
    "                  (the service reads /etc/zepran/ship.conf); a --db given\n"
    "                  too wins, a --record adds\n"
    "  --once          ship every whole line the files hold now, then end\n"
    "  --init-db       create the database's tables and views, or bring them up\n"
    "                  to this program's schema version, then end\n"
    "  --help          show this text\n"
    "  --version       show the name and version\n"
    "\n"
    "Exit status:\n"
    "  0  done: --once shipped every whole line, --init-db made the schema\n"
    "     current; or stopped by SIGTERM, SIGINT or SIGHUP\n"
    "  1  a record file cannot be read (with --once), or the output cannot be\n"
    "     written\n"
    "  2  wrong arguments (a connection string libpq cannot read among them), or\n"
    "     a configuration file that cannot be read\n"
    "  3  the database cannot be reached, or refused the rows\n"
    "  4  the database has no schema or an older one (run --init-db), or one\n"
    "     newer than this program's\n";

// Said without the string, which may hold a password (libpq's own message
// about it quotes it).
constexpr const char* UnreadableConnection = "libpq cannot read the connection string";

// The carriage return is trimmed too because std::getline leaves it on a line that ends in CR LF:
// " db = x\r" becomes "db = x". A blank string has to return early, since substr would throw for a
// start at npos.
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Lets libpq split the string rather than searching its text, so that the key=value form and the
// URI form are both covered. An empty password counts as none. When libpq cannot parse the string
// it returns null, the loop does not run and the answer is false.
bool HoldsPassword(const std::string& conninfo) {
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
    bool found = false;
    for (const PQconninfoOption* o = options; o && o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) found = true;
    // The array belongs to the caller of PQconninfoParse; PQconninfoFree takes a null one as well.
    PQconninfoFree(options);
    return found;
}
}  // namespace

const char* ShipHelpText() { return Help; }

// Entries are added to `options` as the lines are read, so an error halfway leaves those before it
// in place; ParseShipOptions passes its local copy for that reason. The db is held back until the
// loop is over, because whether it counts depends on `dbGiven`.
LineError ReadShipConfig(const std::string& path, ShipOptions* options, bool dbGiven, std::string* warning) {
    std::ifstream in(path);
    if (!in)
        return {.Kind = LineErrorKind::Usage,
                .Message = "the configuration " + Printable(path) + " cannot be read: " + std::strerror(errno)};
    std::string line, db;
    bool haveDb = false;
    int dbLine = 0;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = Trim(line);
        // A # counts only as the first character of a line. Later in the line it is part of the
        // value, so "record = /a#b" names the path /a#b.
        if (text.empty() || text[0] == '#') continue;
        // The first = splits the line, which leaves those of a connection string alone: "db =
        // host=db1 dbname=zepran" gives the key db and the value "host=db1 dbname=zepran".
        const size_t eq = text.find('=');
        const std::string key = eq == std::string::npos ? text : Trim(text.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : Trim(text.substr(eq + 1));
        auto wrong = [&](const char* message) {
            return LineError{.Kind = LineErrorKind::Usage,
                             .What = Printable(path) + ":" + std::to_string(number),
                             .Message = message};
        };
        // The test for a missing = is needed on its own: a line that reads just "db" has a right
        // key but no value.
        if (eq == std::string::npos || (key != "db" && key != "record"))
            return wrong("expected \"db = CONNINFO\" or \"record = PATH\"");
        if (key == "db") {
            // A second db is refused even when --db on the command line makes both of them moot.
            if (haveDb) return wrong("db given twice");
            haveDb = true;
            db = value;
            dbLine = number;
        } else if (value.empty()) {
            return wrong("record needs a PATH");
        } else {
            // A relative path is taken from the working directory of the process, not from the
            // folder of the configuration file. Normalising works on the text alone: /var/x/../rec
            // becomes /var/rec.
            options->Sources.push_back(std::filesystem::absolute(value).lexically_normal().string());
        }
    }
    // A db that --db overrides is neither checked nor looked at for a password. The flag tells
    // that one was given, not the text, so a bare "db =" goes through the check below as well.
    if (haveDb && !dbGiven) {
        // Never its text, which may hold a password.
        if (!IsReadableConnection(db))
            return {.Kind = LineErrorKind::Usage,
                    .What = Printable(path) + ":" + std::to_string(dbLine),
                    .Message = UnreadableConnection};
        options->Conninfo = db;
        options->HaveDb = true;
        struct stat st;
        // A failing stat only costs the warning; the configuration itself has been read by now and
        // stays valid.
        if (HoldsPassword(db) && stat(path.c_str(), &st) == 0 && (st.st_mode & S_IROTH))
            *warning = "the configuration " + Printable(path) +
                       " holds a password and every user may read it; keep the password in a password file "
                       "(PGPASSFILE) instead";
    }
    return {};
}

// The loop only collects, and what belongs together is judged after it, so the order of the
// arguments does not matter: --once --init-db and --init-db --once are refused alike.
LineError ParseShipOptions(int argc, char** argv, ShipOptions* options, std::string* warning) {
    ShipOptions o;
    bool initDb = false, help = false, version = false;
    // The message may quote an argument as it was typed, so it goes through Printable before it
    // reaches a terminal.
    auto fail = [&](const std::string& message) {
        return LineError{.Kind = LineErrorKind::Usage, .Message = Printable(message), .Hint = "see zepran-ship --help"};
    };
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        const char* value = nullptr;
        const size_t eq = name.find('=');
        // Splits --name=value at the first =, so "--db=host=db1" gives the name --db and the value
        // "host=db1". The value points into argv, not into `name`, and so outlives the erase.
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = argv[i] + eq + 1;
            name.erase(eq);
        }
        // A value attached with = wins; otherwise the next argument is taken, whatever it looks
        // like, and `i` moves past it so that the loop does not see it again. Null means that the
        // option was the last argument.
        auto takeValue = [&]() -> const char* {
            if (!value && i + 1 < argc) value = argv[++i];
            return value;
        };
        if (name == "--db") {
            if (o.HaveDb) return fail("--db given twice");
            // Only a missing value is refused here. An empty one, as in "--db=", passes and is
            // left to the libpq check at the end.
            if (!takeValue()) return fail("--db needs a CONNINFO");
            o.Conninfo = value;
            o.HaveDb = true;
        } else if (name == "--record") {
            if (!takeValue() || !*value) return fail("--record needs a PATH");
            o.Sources.push_back(std::filesystem::absolute(value).lexically_normal().string());
        } else if (name == "--config") {
            // The path itself serves as the mark that --config was given, which works because the
            // next line refuses an empty one.
            if (!o.ConfigPath.empty()) return fail("--config given twice");
            if (!takeValue() || !*value) return fail("--config needs a FILE");
            o.ConfigPath = value;
        } else if (name == "--once") {
            if (o.Once) return fail("--once given twice");
            // `value` can be set here only by the = form, since takeValue was not called:
            // "--once=1" is refused, while "--once 1" fails on the next round as an unexpected
            // argument.
            if (value) return fail(name + " takes no value");
            o.Once = true;
        } else if (name == "--init-db") {
            if (value) return fail(name + " takes no value");
            initDb = true;
        } else if (name == "--help" || name == "-h") {
            help = true;
        } else if (name == "--version" || name == "-V") {
            version = true;
        } else {
            return fail("unexpected argument '" + std::string(argv[i]) + "'");
        }
    }
    // Help and version are answered before the configuration is read or a database is asked for,
    // so they work without either. Help wins when both are given. A wrong argument anywhere still
    // comes first, as the loop returns on it.
    if (help || version) {
        o.Mode = help ? ShipMode::Help : ShipMode::Version;
        *options = o;
        return {};
    }
    if (!o.ConfigPath.empty()) {
        const bool dbGiven = o.HaveDb;
        // The command line's records are set aside so that the configuration's come first in the
        // list. The order counts when two sources name the same file directly: NamedFiles keeps
        // the first name.
        std::vector<std::string> given = std::move(o.Sources);
        o.Sources.clear();
        if (LineError e = ReadShipConfig(o.ConfigPath, &o, dbGiven, warning)) return e;
        o.Sources.insert(o.Sources.end(), given.begin(), given.end());
    }
    if (!o.HaveDb) return fail("no database: give --db CONNINFO, or db in the --config file");
    if (initDb) {
        if (o.Once) return fail("--init-db and --once do not go together");
        if (!o.ConfigPath.empty()) o.Sources.clear();  // the configuration's records are for shipping
        if (!o.Sources.empty()) return fail("--init-db ships nothing: leave out --record");
        o.Mode = ShipMode::InitDb;
    } else if (o.Sources.empty()) {
        return fail("nothing to ship: give --record PATH, or record in the --config file");
    }
    // A string from the configuration was already checked in ReadShipConfig, where the error can
    // name its line. One that fails here therefore came from the command line, and the error names
    // --db.
    if (!IsReadableConnection(o.Conninfo)) {
        LineError e = fail(UnreadableConnection);
        e.What = "--db";
        return e;
    }
    *options = o;
    return {};
}
