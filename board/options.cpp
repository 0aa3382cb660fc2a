// zepran-board's options: the command line first, then its configuration
// file for what the command line left out.
#include "board/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "linedb/connection.h"

namespace {
// The bounds the messages and the help name.
constexpr int MostStreams = 10000;
// One day in seconds. Set multiplies it by 1000 into an int, and 86400000 still fits in 32 bits; a
// bound above about 2147483 seconds would overflow PollMs. The texts "0.1 to 86400" and "1 to
// 10000" in Set are written by hand, so a new bound has to be changed there too.
constexpr double LongestPollS = 86400;

const char Help[] =
    "Usage: zepran-board --db CONNINFO [OPTION...]\n"
    "       zepran-board --config FILE [OPTION...]\n"
    "Serves the line now, from the line's database, as one live web page: each\n"
    "station's last result, the shift so far against its target, the top reasons\n"
    "of the yield loss and the last failures, with the figures of zepran-report.\n"
    "It follows the shifts of report.conf, as zepran-report --shift takes them,\n"
    "and moves on to the next at a shift's end by itself (without shifts there:\n"
    "the day, from midnight).\n"
    "\n"
    "  --db CONNINFO   the line's database, as a libpq connection string or URI,\n"
    "                  for a role that may only read; keep its password in a\n"
    "                  password file (PGPASSFILE), not here\n"
    "  --listen ADDR:PORT  where to serve the page (default 127.0.0.1:8470;\n"
    "                  [ADDR]:PORT for IPv6; port 0: one the system picks)\n"
    "  --target-fpy PERCENT  the first-pass yield the shift aims at, 0 to 100\n"
    "                  (default: target-fpy in report.conf, else none)\n"
    "  --poll SECONDS  read the database this often without a notification too\n"
    "                  (default 5)\n"
    "  --max-streams N  pages open at once (default 200); past it a page is\n"
    "                  refused until one closes\n"
    "  --config FILE   key = value lines (db, listen, poll, max-streams) for what\n"
    "                  the command line does not give\n"
    "  --report-config FILE  the shifts and the target, as zepran-report reads\n"
    "                  them (default /etc/zepran/report.conf)\n"
    "  --help          show this help\n"
    "  --version       show the name and version\n"
    "\n"
    "The page is at /, its updates at /events, a health check at /health.\n"
    "See /usr/share/doc/zepran-line/fleet.md and man zepran-report.\n"
    "\n"
    "Exit status:\n"
    "  0  stopped by SIGTERM, SIGINT or SIGHUP\n"
    "  1  the address cannot be listened on\n"
    "  2  wrong arguments, or a configuration file (report.conf included) that\n"
    "     cannot be read\n";

// `what` is the place of the mistake: an option such as --poll, or file:line: key for a line of
// the configuration. The Usage kind makes the program end with BoardExitUsage.
LineError Wrong(const std::string& what, const std::string& message) {
    return {.Kind = LineErrorKind::Usage, .What = what, .Message = message, .Hint = "see zepran-board --help"};
}

// "ADDR:PORT" or "[V6ADDR]:PORT".
LineError SetListen(const std::string& what, const std::string& value, BoardOptions* o) {
    std::string address, port;
    // The brackets set an IPv6 address apart from its port and are not kept: "[::1]:8470" has "]:"
    // at 4, so the address is "::1" and the port text, from 6 on, "8470". Run puts the brackets
    // back when it shows the URL.
    if (!value.empty() && value[0] == '[') {
        const size_t close = value.find("]:");
        if (close == std::string::npos) return Wrong(what, "not [ADDRESS]:PORT: " + value);
        address = value.substr(1, close - 1);
        port = value.substr(close + 2);
    } else {
        const size_t colon = value.rfind(':');
        // A second colon without brackets is refused, since "::1:8470" does not tell where the
        // address ends and the port begins.
        if (colon == std::string::npos || value.find(':') != colon) return Wrong(what, "not ADDRESS:PORT: " + value);
        address = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(port.c_str(), &end, 10);
    // An empty port has to be caught by itself: strtol gives 0 for it with nothing left over,
    // which would pass as port 0. A real 0 is let through and means a port the system picks. The
    // address is only checked for not being empty; StartServer takes it as it stands.
    if (address.empty() || port.empty() || *end || errno || n < 0 || n > 65535)
        return Wrong(what, "not ADDRESS:PORT: " + value);
    // Written only after each check has passed, so a wrong value leaves the earlier address and
    // port as they were.
    o->ListenAddress = address;
    o->ListenPort = int(n);
    return {};
}

// A number from `low` to `high`, which the message names as `range`.
LineError Number(const std::string& what, const std::string& value, double low, double high, const char* range,
                 double* out) {
    char* end = nullptr;
    errno = 0;
    const double n = std::strtod(value.c_str(), &end);
    // strtod also takes "nan" and "inf". Each comparison with a NaN is false, so without isfinite
    // it would slip past both bounds. An empty text would read as 0, and *end finds what follows
    // the number, as in "5s".
    if (value.empty() || *end || errno || !std::isfinite(n) || n < low || n > high)
        return Wrong(what, std::string("not a number from ") + range + ": " + value);
    *out = n;
    return {};
}

// One setting, by the option's name without its dashes.
LineError Set(const std::string& key, const std::string& what, const std::string& value, BoardOptions* o) {
    // Both the command line and the configuration file end here, so a setting has the same checks
    // from either. `key` chooses the setting; `what` only goes into the messages.
    double n = 0;
    if (key == "db") {
        // Unlike the other messages, this one leaves the value out: a connection string may hold a
        // password.
        if (!IsReadableConnection(value)) return Wrong(what, "libpq cannot read the connection string");
        o->Conninfo = value;
        o->HaveDb = true;
        return {};
    }
    if (key == "listen") return SetListen(what, value, o);
    // Only a line of the configuration file gets here, since ParseBoardOptions takes --target-fpy
    // itself before it calls Set.
    if (key == "target-fpy") {
        // The report's setting: one target for the report and the board.
        return Wrong(what, "set in report.conf, where zepran-report reads it too");
    }
    if (key == "poll") {
        if (LineError e = Number(what, value, 0.1, LongestPollS, "0.1 to 86400", &n)) return e;
        // Fractions of a second are allowed: "0.25" becomes 250 ms. What is below a millisecond is
        // cut off, and the lower bound of 0.1 keeps the result at 100 or more.
        o->PollMs = int(n * 1000);
        return {};
    }
    if (key == "max-streams") {
        if (LineError e = Number(what, value, 1, MostStreams, "1 to 10000", &n)) return e;
        // Number reads a double, so "200.0" and "1e3" pass as 200 and 1000, while "2.5" is in the
        // range and is refused here.
        if (n != std::floor(n)) return Wrong(what, "not a whole number: " + value);
        o->MaxStreams = int(n);
        return {};
    }
    // Names from the command line were checked against Known before, so this answers a key of the
    // configuration file. "config" and "report-config" are refused there too: a configuration file
    // cannot name another one.
    return Wrong(what, "unknown setting");
}

// The carriage return is among the blanks so that a file with CRLF line ends reads the same, as
// getline takes off only the newline. A text of blanks alone gives an empty one; without that
// check substr would throw.
std::string Trimmed(const std::string& s) {
    const size_t from = s.find_first_not_of(" \t\r");
    if (from == std::string::npos) return {};
    return s.substr(from, s.find_last_not_of(" \t\r") - from + 1);
}
}  // namespace

// `given` holds the names the command line set, without dashes and each between spaces, as
// ParseBoardOptions builds it. The first wrong line ends the reading, with the settings of the
// lines before it already in `o`. Of a key that comes twice, the later line counts.
LineError ReadBoardConfig(const std::string& path, BoardOptions* o, const std::string& given) {
    std::ifstream in(path);
    if (!in) return {.Kind = LineErrorKind::Usage, .What = path, .Message = std::string("cannot be read: ") + std::strerror(errno)};
    std::string line;
    for (long number = 1; std::getline(in, line); ++number) {
        // A # starts a comment anywhere in the line, so no value can hold one, quoted or not.
        const std::string text = Trimmed(line.substr(0, line.find('#')));
        if (text.empty()) continue;
        // Only the first = divides the line, as a connection string has its own: "db = host=db1
        // dbname=line" gives the key "db" and the value "host=db1 dbname=line".
        const size_t eq = text.find('=');
        const std::string where = path + ":" + std::to_string(number);
        if (eq == std::string::npos) return {.Kind = LineErrorKind::Usage, .What = where, .Message = "not key = value"};
        const std::string key = Trimmed(text.substr(0, eq)), value = Trimmed(text.substr(eq + 1));
        // The spaces make it match whole names only. A key skipped here is not checked either, so
        // a wrong value in the file does no harm while the command line gives that setting.
        if (given.find(" " + key + " ") != std::string::npos) continue;
        if (LineError e = Set(key, where + ": " + key, value, o)) {
            // The hint of Wrong points to --help; here the file and line in What already lead to
            // the mistake.
            e.Hint.clear();
            return e;
        }
    }
    // getline stops at a read error just as at the end of the file. Without this check a file read
    // halfway would count as complete.
    if (in.bad()) return {.Kind = LineErrorKind::Usage, .What = path, .Message = "cannot be read"};
    return {};
}

// The order makes the precedence: the command line is read to its end first, then the
// configuration file fills in what it left out, then report.conf gives the shifts and, if still
// open, the target. A mistake ends it at once, with `o` partly filled.
LineError ParseBoardOptions(int argc, char** argv, BoardOptions* o) {
    std::string given = " ";  // the settings the command line gave, each between spaces
    bool reportConfigGiven = false, targetGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Ends the parsing at once, so --help and --version work without --db and whatever follows
        // them, but a mistake before them is still reported first.
        if (arg == "--help") {
            o->Mode = BoardMode::Help;
            return {};
        }
        if (arg == "--version") {
            o->Mode = BoardMode::Version;
            return {};
        }
        if (arg.rfind("--", 0) != 0) return Wrong(arg, "not an option");
        const size_t eq = arg.find('=');
        // Cut at the first =, so "--db=host=db1" is the option --db with the value "host=db1".
        // Without an = the whole argument is the name.
        const std::string name = arg.substr(0, eq);
        static const std::string Known =
            " --db --listen --target-fpy --poll --max-streams --config --report-config ";
        if (Known.find(" " + name + " ") == std::string::npos) return Wrong(name, "unknown option");
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            // The next argument is the value whatever it looks like, even when it starts with
            // dashes; the increment keeps the loop from reading it again as an option.
            value = argv[++i];
        } else {
            return Wrong(name, "needs a value");
        }
        if (name == "--config") {
            // Only noted here and read after the loop, so it does not matter whether --config
            // stands before or after the options that override it. Given twice, the last one
            // counts.
            o->ConfigPath = value;
            continue;
        }
        if (name == "--report-config") {
            o->ReportConfigPath = value;
            reportConfigGiven = true;
            continue;
        }
        if (name == "--target-fpy") {
            // As zepran-report takes it, over report.conf's.
            if (!ParsePercent(value, o->TargetFpy)) return Wrong(name, "'" + value + "' is not a percent from 0 to 100");
            // A flag of its own, as the target's value cannot tell whether it was given: 0 is a
            // percent one may ask for.
            targetGiven = true;
            continue;
        }
        if (LineError e = Set(name.substr(2), name, value, o)) return e;
        // Noted only after Set took the value. ReadBoardConfig looks for this form: after --db and
        // --poll, `given` is " db poll ".
        given += name.substr(2) + " ";
    }
    if (!o->ConfigPath.empty())
        if (LineError e = ReadBoardConfig(o->ConfigPath, o, given)) return e;
    // Checked only after the configuration file was read, since db may come from there.
    if (!o->HaveDb) return Wrong("--db", "the line's database must be given");
    // The default report.conf may be missing, as for zepran-report; one named must be there.
    if (LineError e = ReadReportConf(o->ReportConfigPath, !reportConfigGiven, o->Report)) return e;
    // The target of the command line stays over that of report.conf; with neither, TargetFpy keeps
    // its -1, which means none.
    if (!targetGiven && o->Report.HasTargetFpy) o->TargetFpy = o->Report.TargetFpy;
    return {};
}

const char* BoardHelpText() { return Help; }
