// Parsing zepran-report's command line (getopt_long: --name VALUE and
// --name=VALUE, options and files in any order, -- before a file that
// starts with a dash).
#include "report/options.h"

#include <getopt.h>

#include "report/times.h"

namespace {
constexpr char Help[] =
    "Usage: zepran-report [--since TIME] [--until TIME] [--host NAME] [--station NAME]\n"
    "                     [--lot LOT] [--unit SERIAL] [--csv FILE] [--html FILE]\n"
    "                     RECORD-FILE...\n"
    "       zepran-report [the same options] --db CONNINFO\n"
    "       zepran-report -h | --help\n"
    "       zepran-report -V | --version\n"
    "\n"
    "Reads the attempt records that zepran --record writes (one JSON line per\n"
    "attempt) and prints the shift's figures: per station the attempts, devices,\n"
    "first-pass and final yield, units, failures, retries and cycle time; the\n"
    "failures by outcome and cause (a Pareto); units per hour; the cycle-time\n"
    "median, 90th percentile and histogram; and the units that failed with their\n"
    "identity. A line that is not a record is named on stderr and counted; a\n"
    "record read twice (the same record_id) counts once. Times are shown in local\n"
    "time (TZ); the hours cover at most a year, and an attempt outside them (a\n"
    "clock far off) is named on stderr. A record file is a regular file or a\n"
    "pipe, read to its end. With --db it reads the lines zepran-ship put in the\n"
    "line's database instead, and shows what the files shipped there would show.\n"
    "\n"
    "Options:\n"
    "  --since TIME    only attempts that ended at TIME or later\n"
    "  --until TIME    only attempts that ended before TIME\n"
    "  --host NAME     only attempts recorded on the machine NAME\n"
    "  --station NAME  only the station NAME: its port, sim-N, or its label\n"
    "  --lot LOT       only attempts of the lot LOT\n"
    "  --unit SERIAL   only attempts of the unit whose label was scanned as SERIAL\n"
    "                  (the record's unit_serial)\n"
    "  --csv FILE      also write the figures to FILE as CSV: a row per station,\n"
    "                  one for the whole line, one per outcome and cause\n"
    "  --html FILE     also write the report to FILE as one self-contained HTML\n"
    "                  page with charts, which prints on two pages\n"
    "                  (FILE is a regular file, replaced whole once written, or\n"
    "                  a new one; - writes to stdout instead of the terminal's\n"
    "                  report; a link, a device, a FIFO or a folder is refused)\n"
    "  --db CONNINFO   read the records from the line's PostgreSQL database that\n"
    "                  zepran-ship fills, not from files: a libpq connection\n"
    "                  string (\"host=db1 dbname=zepran user=zepran_report\"), a\n"
    "                  postgresql:// URI, or service=NAME of a service file;\n"
    "                  keep the password in a password file (PGPASSFILE): it is\n"
    "                  never printed\n"
    "  -h, --help      show this text\n"
    "  -V, --version   show the name and version\n"
    "\n"
    "--host, --station, --lot and --unit may be given more than once (any of\n"
    "them). TIME is 2026-12-21, 2026-12-21T06:00 or 2026-12-21 06:00:30, local\n"
    "time, or with Z or an offset (+01:00) at its end. The terms are defined in\n"
    "/usr/share/doc/zepran-line/report.md; the record's fields in\n"
    "/usr/share/doc/zepran-line/record.md; the line's database in\n"
    "/usr/share/doc/zepran-line/fleet.md; see also man zepran-report.\n"
    "\n"
    "Exit status:\n"
    "  0  the report was made\n"
    "  1  a record file could not be read, or the database could not be reached\n"
    "     or read (no report then); or an output could not be written\n"
    "  2  wrong arguments, an output that is not a regular file among them\n";

enum Option { Since = 1000, Until, Host, Station, Lot, Unit, Csv, Html, Db };

const option Long[] = {
    {"since", required_argument, nullptr, Since}, {"until", required_argument, nullptr, Until},
    {"host", required_argument, nullptr, Host},   {"station", required_argument, nullptr, Station},
    {"lot", required_argument, nullptr, Lot},     {"csv", required_argument, nullptr, Csv},
    {"html", required_argument, nullptr, Html},   {"db", required_argument, nullptr, Db},
    {"unit", required_argument, nullptr, Unit},
    {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

const char* NameOf(int option) {
    for (const struct option& o : Long)
        if (o.val == option) return o.name;
    return "?";
}
}  // namespace

const char* ReportHelpText() { return Help; }

LineError ParseReportOptions(int argc, char** argv, ReportOptions& o) {
    auto wrong = [](std::string message) {
        return LineError{
            .Kind = LineErrorKind::Usage, .Message = std::move(message), .Hint = "see zepran-report --help"};
    };
    opterr = 0;
    optind = 1;
    bool help = false, version = false;
    for (;;) {
        int index = -1;
        const int c = getopt_long(argc, argv, ":hV", Long, &index);
        if (c == -1) break;
        if (c == '?')
            return wrong("unknown option '" + std::string(optopt ? std::string("-") + char(optopt) : argv[optind - 1]) +
                         "'");
        if (c == ':') return wrong(std::string(argv[optind - 1]) + " needs a value");
        if (c == 'h') help = true;
        else if (c == 'V') version = true;
        else if (c == Db) {
            // Not a filter, and never shown: it may hold a password.
            if (o.FromDatabase) return wrong("--db given twice");
            o.FromDatabase = true;
            o.Conninfo = optarg;
        } else {
            const std::string value = optarg;
            o.FilterWords.push_back("--" + std::string(NameOf(c)) + " " + value);
            switch (c) {
            case Since:
            case Until: {
                int64_t ms = 0;
                if (!ParseTimeArgument(value, ms))
                    return wrong("--" + std::string(NameOf(c)) + ": '" + value +
                                 "' is not a time such as 2026-12-21T06:00");
                (c == Since ? o.Only.SinceMs : o.Only.UntilMs) = ms;
                (c == Since ? o.Only.HasSince : o.Only.HasUntil) = true;
                break;
            }
            case Host: o.Only.Hosts.push_back(value); break;
            case Station: o.Only.Stations.push_back(value); break;
            case Lot: o.Only.Lots.push_back(value); break;
            case Unit: o.Only.Units.push_back(value); break;
            case Csv:
            case Html:
                o.FilterWords.pop_back();
                if (value.empty()) return wrong("--" + std::string(NameOf(c)) + " needs a file name");
                (c == Csv ? o.CsvFile : o.HtmlFile) = value;
                break;
            }
        }
    }
    if (help || version) {
        o.Mode = help ? ReportMode::Help : ReportMode::Version;
        return {};
    }
    for (int i = optind; i < argc; ++i) o.Files.emplace_back(argv[i]);
    if (o.FromDatabase && !o.Files.empty()) return wrong("--db reads the database: give it no record file");
    if (o.Files.empty() && !o.FromDatabase) return wrong("no record file given");
    if (o.Only.HasSince && o.Only.HasUntil && o.Only.UntilMs <= o.Only.SinceMs)
        return wrong("--until must come after --since");
    if (!o.CsvFile.empty() && o.CsvFile == o.HtmlFile) return wrong("--csv and --html name the same file");
    return {};
}
