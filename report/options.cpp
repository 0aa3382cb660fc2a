// Parsing zepran-report's command line (getopt_long: --name VALUE and
// --name=VALUE, options and files in any order, -- before a file that
// starts with a dash).
#include "report/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "report/report_conf.h"
#include "report/times.h"

namespace {
// Turns the command line, the present moment and report.conf into one ReportOptions. The
// getopt_long loop mainly collects: it stores filters and outputs, and remembers the span options
// with their text. Conflicts, settings and most of the span are dealt with after it, because
// --config may come after --shift, and --until may depend on --since. However the span was given,
// it ends as SinceMs, inclusive, and UntilMs, exclusive, in milliseconds, each with a flag telling
// whether it holds. A wrong argument comes back as a LineError of kind Usage and ends the parsing
// at once; nothing is printed here.
constexpr char Help[] =
    "Usage: zepran-report [SPAN] [FILTER...] [--include-simulated]\n"
    "                     [--target-fpy PERCENT] [--title TEXT]\n"
    "                     [--csv FILE] [--html FILE] RECORD-FILE-OR-FOLDER...\n"
    "       zepran-report [the same options] --db CONNINFO\n"
    "       zepran-report -h | --help\n"
    "       zepran-report -V | --version\n"
    "\n"
    "Reads the attempt records that zepran --record writes (one JSON line per\n"
    "attempt) and prints the shift's figures: per station the attempts, devices,\n"
    "first-pass and final yield over the devices worked, units, failures,\n"
    "operator stops, retries and cycle time; why devices did not pass first;\n"
    "the failures by outcome and cause (a Pareto); units per hour over the time\n"
    "that passed; the cycle-time median, 90th percentile and histogram; and the\n"
    "units that failed with their identity. A line that is not a record is named\n"
    "on stderr and counted; a record read twice (the same record_id) counts once.\n"
    "Times are local time (TZ). A folder stands for its *.jsonl files (symbolic\n"
    "links inside it are passed over). With --db it reads the lines zepran-ship\n"
    "put in the line's database instead.\n"
    "\n"
    "The span (one of these; without one, all of the input):\n"
    "  --since TIME      only attempts that ended at TIME or later\n"
    "  --until TIME      only attempts that ended before TIME\n"
    "  --today           today, from midnight local time\n"
    "  --yesterday       yesterday, midnight to midnight\n"
    "  --last N[m|h|d]   the last N minutes, hours or days up to now\n"
    "  --shift NAME[@YYYY-MM-DD]\n"
    "                    the shift NAME of report.conf on that day (a night shift\n"
    "                    by the day it starts); without a day, the shift now\n"
    "                    running, or the last one finished\n"
    "Filters (each may be given more than once: any of them):\n"
    "  --host NAME       only attempts recorded on the machine NAME\n"
    "  --station NAME    only the station NAME: its port, sim-N, or its label\n"
    "  --lot LOT         only attempts of the lot LOT\n"
    "  --operator NAME   only attempts of the operator NAME\n"
    "  --work-order WO   only attempts of the work order WO\n"
    "  --device N1:N2    only attempts on the device N1:N2 (or its ID text)\n"
    "  --unit SERIAL     only attempts of the unit whose label was scanned as\n"
    "                    SERIAL (the record's unit_serial)\n"
    "  --include-simulated\n"
    "                    count the attempts of zepran --simulate as real ones\n"
    "                    (without it they count in no figure; every output says\n"
    "                    how many were left out)\n"
    "Outputs:\n"
    "  --target-fpy PERCENT\n"
    "                    mark the stations whose first-pass yield is below it\n"
    "                    (default: target-fpy in report.conf, else none)\n"
    "  --title TEXT      the line's name, at the head of every output\n"
    "  --config FILE     the settings (default /etc/zepran/report.conf)\n"
    "  --csv FILE        also write the figures to FILE as CSV: a row per station,\n"
    "                    one for the whole line, one per outcome and cause, one\n"
    "                    per reason devices did not pass first\n"
    "  --html FILE       also write the report to FILE as one self-contained HTML\n"
    "                    page with charts, which prints on two pages\n"
    "                    (FILE is a regular file, replaced whole once written, or\n"
    "                    a new one; - writes to stdout instead of the terminal's\n"
    "                    report; a link, a device, a FIFO or a folder is refused)\n"
    "  --db CONNINFO     read the records from the line's PostgreSQL database that\n"
    "                    zepran-ship fills, not from files: a libpq connection\n"
    "                    string (\"host=db1 dbname=zepran user=zepran_report\"), a\n"
    "                    postgresql:// URI, or service=NAME of a service file;\n"
    "                    keep the password in a password file (PGPASSFILE): it is\n"
    "                    never printed\n"
    "  -h, --help        show this text\n"
    "  -V, --version     show the name and version\n"
    "\n"
    "TIME is 2026-12-21, 2026-12-21T06:00 or 2026-12-21 06:00:30, local time, or\n"
    "with Z or an offset (+01:00) at its end; or 06:00 (today at 06:00, or\n"
    "yesterday when that is still to come), today or yesterday (midnight).\n"
    "ZEPRAN_REPORT_NOW=TIME makes the report as if made at TIME. The terms are\n"
    "defined in /usr/share/doc/zepran-line/report.md; the record's fields in\n"
    "/usr/share/doc/zepran-line/record.md; see also man zepran-report.\n"
    "\n"
    "Exit status:\n"
    "  0  the report was made\n"
    "  1  a record file could not be read, or the database could not be reached\n"
    "     or read (no report then); or an output could not be written\n"
    "  2  wrong arguments (report.conf included), an output that is not a regular\n"
    "     file among them\n";

// Values start at 1000 to stay clear of the characters getopt_long returns: 'h', 'V', '?' and ':'.
// Their order matters too: the check for two spans takes each pair with the smaller value first
// and lets only Since with Until through, so Since must stay before Until. For --today --since its
// message names --since first.
enum Option {
    Since = 1000, Until, Host, Station, Lot, Operator, WorkOrder, Device, Unit, Today, Yesterday, Last, Shift,
    TargetFpy, Title, Config, Csv, Html, Db, IncludeSimulated
};

// The null third field makes getopt_long return the fourth, which the switch in ParseReportOptions
// then matches. A new option needs an entry here, a value in Option, a case in the switch and its
// lines in Help. The entry of zeros ends the table for getopt_long.
const option Long[] = {
    {"since", required_argument, nullptr, Since},
    {"until", required_argument, nullptr, Until},
    {"host", required_argument, nullptr, Host},
    {"station", required_argument, nullptr, Station},
    {"lot", required_argument, nullptr, Lot},
    {"operator", required_argument, nullptr, Operator},
    {"work-order", required_argument, nullptr, WorkOrder},
    {"device", required_argument, nullptr, Device},
    {"unit", required_argument, nullptr, Unit},
    {"today", no_argument, nullptr, Today},
    {"yesterday", no_argument, nullptr, Yesterday},
    {"last", required_argument, nullptr, Last},
    {"shift", required_argument, nullptr, Shift},
    {"target-fpy", required_argument, nullptr, TargetFpy},
    {"title", required_argument, nullptr, Title},
    {"config", required_argument, nullptr, Config},
    {"csv", required_argument, nullptr, Csv},
    {"html", required_argument, nullptr, Html},
    {"db", required_argument, nullptr, Db},
    {"include-simulated", no_argument, nullptr, IncludeSimulated},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Looks the value up in Long, so messages spell an option as the table does. The parameter hides
// getopt's type of the same name, hence "struct option" in the loop.
const char* NameOf(int option) {
    for (const struct option& o : Long)
        if (o.val == option) return o.name;
    return "?";
}

LineError Wrong(std::string message) {
    return LineError{.Kind = LineErrorKind::Usage, .Message = std::move(message), .Hint = "see zepran-report --help"};
}

std::string Dashed(int option) { return "--" + std::string(NameOf(option)); }

// A time as --since and --until take it: a date and time, a time of day
// (the latest that has come: today, else yesterday), today or yesterday.
LineError ParseWhen(int option, const std::string& value, int64_t nowMs, int64_t& ms) {
    const CivilTime today = LocalDate(nowMs);
    if (value == "today" || value == "yesterday") {
        ms = LocalMs(value == "today" ? today : DaysOn(today, -1));
        return {};
    }
    int minute = 0;
    LocalMeaning meaning = LocalMeaning::One;
    if (ParseClockTime(value, minute)) {
        CivilTime at = today;
        at.Hour = minute / 60;
        at.Minute = minute % 60;
        ms = LocalMs(at, &meaning);
        // A time still to come means yesterday's: at 05:00, 06:00 is yesterday's 06:00, while at
        // exactly 06:00 it is today's. The second LocalMs call gets meaning too, since that day
        // may have a clock change of its own.
        if (ms > nowMs) {
            at = DaysOn(at, -1);
            ms = LocalMs(at, &meaning);
        }
    } else if (!ParseTimeArgument(value, ms, &meaning) && meaning != LocalMeaning::Skipped) {
        return Wrong(Dashed(option) + ": '" + value + "' is not a time such as 2026-12-21T06:00 or 06:00");
    }
    // Both ways of reading a time end here. A full time that failed as Skipped was let past the
    // check above to get this more exact message. An example is 02:30 in the night when the clocks
    // go from 02:00 to 03:00.
    if (meaning == LocalMeaning::Skipped)
        return Wrong(Dashed(option) + ": '" + value +
                     "' is no local time: the clocks skipped it; give a time after the change, or one with its "
                     "offset");
    return {};
}

// --last N[m|h|d].
bool ParseLast(const std::string& v, int64_t& ms) {
    // At most seven characters keep stoll and the product below within 64 bits: the largest,
    // 999999d, is about 8.6e13 ms.
    if (v.empty() || v.size() > 7) return false;
    // A bare number counts as minutes, so 90 and 90m both give 5400000 ms.
    int64_t unit = 60000;
    std::string digits = v;
    switch (v.back()) {
    case 'm': digits.pop_back(); break;
    case 'h': unit = 3600000; digits.pop_back(); break;
    case 'd': unit = 86400000; digits.pop_back(); break;
    default: break;
    }
    // Refuses a unit without a number, and also signs and spaces, which stoll would accept.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const int64_t n = std::stoll(digits);
    // The longest span is 366 days: 8784h is exactly that and passes, 367d does not. ms is set
    // only on success.
    if (n <= 0 || n * unit > 366 * 86400000LL) return false;
    ms = n * unit;
    return true;
}

// --shift NAME[@DAY]: its span, and its name with the day it starts.
LineError ParseShift(const std::string& value, const ReportConf& conf, const std::string& confPath, int64_t nowMs,
                     ShiftMoments& span, std::string& name) {
    const size_t at = value.find('@');
    const std::string wanted = value.substr(0, at);
    // Points into conf.Shifts. The loop runs to the end, so of two shifts with the same name the
    // later counts.
    const ShiftTimes* shift = nullptr;
    for (const ShiftTimes& s : conf.Shifts)
        if (s.Name == wanted) shift = &s;
    if (!shift) {
        std::string known;
        for (const ShiftTimes& s : conf.Shifts) known += (known.empty() ? "" : ", ") + s.Name;
        return Wrong("--shift: " + confPath + " names no shift '" + wanted + "'" +
                     (known.empty() ? std::string(" (it names none)") : " (it names " + known + ")"));
    }
    CivilTime day;
    if (at != std::string::npos) {
        const std::string date = value.substr(at + 1);
        // i moves along as each part is read and must end at the date's length, so trailing text
        // is refused; IsValidCivil then rules out days such as 2026-02-30.
        size_t i = 0;
        if (!ReadDigits(date, i, 4, day.Year) || !ReadChar(date, i, '-') || !ReadDigits(date, i, 2, day.Month) ||
            !ReadChar(date, i, '-') || !ReadDigits(date, i, 2, day.Day) || i != date.size() || !IsValidCivil(day))
            return Wrong("--shift: '" + value + "' is not NAME@YYYY-MM-DD");
        span = ShiftOnDay(*shift, day);
    } else {
        // The shift running now, else the last one finished: of those that
        // start today or yesterday.
        const CivilTime today = LocalDate(nowMs);
        bool found = false;
        // Goes back from today and takes the newest day whose start has come, whether or not the
        // shift has ended. At 02:00 a shift from 22:00 to 06:00 has not started today, so back 1
        // takes yesterday's, now running, under yesterday's date; at 20:00 one from 06:00 to 14:00
        // is today's, finished.
        for (int back = 0; back <= 2 && !found; ++back) {
            const CivilTime d = DaysOn(today, -back);
            const ShiftMoments s = ShiftOnDay(*shift, d);
            if (s.FromMs <= nowMs) {
                span = s;
                day = d;
                found = true;
            }
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.Year, day.Month, day.Day);
    name = shift->Name + " " + text;
    return {};
}
}  // namespace

const char* ReportHelpText() { return Help; }

// Fixes the moment that stands for now, from the variable if it is set and not empty, else from
// the clock. main calls it once and passes the result on, so that relative times, the running
// shift and the figures agree.
LineError ReportNow(int64_t& nowMs) {
    const char* given = std::getenv(ReportNowVariable);
    if (given && *given) {
        if (!ParseTimeArgument(given, nowMs))
            return Wrong(std::string(ReportNowVariable) + ": '" + given + "' is not a time such as 2026-12-21T06:00");
        return {};
    }
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    nowMs = int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    return {};
}

// Fills o, which must come in fresh: its lists are appended to, and a FromDatabase already true
// would read as a second --db. After an error o may be half filled, so the caller must not use it.
LineError ParseReportOptions(int argc, char** argv, int64_t nowMs, ReportOptions& o) {
    // Keeps getopt_long from printing its own messages, since errors go back as a LineError.
    // optind is global, so setting it to 1 starts the scan at the first argument.
    opterr = 0;
    optind = 1;
    bool help = false, version = false;
    std::string confPath = DefaultReportConf;
    bool confGiven = false, targetGiven = false;
    std::string since, until, shift;
    std::vector<int> spans;  // the options that gave the span
    for (;;) {
        int index = -1;
        // The leading colon makes a missing value come back as ':' rather than '?', so the two get
        // different messages. getopt_long also moves arguments that are not options behind the
        // options, which is why the files can be taken from optind on afterwards.
        const int c = getopt_long(argc, argv, ":hV", Long, &index);
        if (c == -1) break;
        if (c == '?')
            return Wrong("unknown option '" + std::string(optopt ? std::string("-") + char(optopt) : argv[optind - 1]) +
                         "'");
        if (c == ':') return Wrong(std::string(argv[optind - 1]) + " needs a value");
        const std::string value = optarg ? optarg : "";
        switch (c) {
        case 'h': help = true; break;
        case 'V': version = true; break;
        case Db:
            // Not a filter, and never shown: it may hold a password.
            if (o.FromDatabase) return Wrong("--db given twice");
            o.FromDatabase = true;
            o.Conninfo = value;
            break;
        case Since:
        case Until:
        case Today:
        case Yesterday:
        case Last:
        case Shift:
            if (std::find(spans.begin(), spans.end(), c) != spans.end()) return Wrong(Dashed(c) + " given twice");
            spans.push_back(c);
            if (c == Since) since = value;
            if (c == Until) until = value;
            if (c == Shift) shift = value;
            // UntilMs holds the length of the span for now, not a moment; the last loop over spans
            // turns it into one. A --until given as well cannot overwrite it, because that pair is
            // refused first.
            if (c == Last && !ParseLast(value, o.Only.UntilMs))
                return Wrong("--last: '" + value + "' is not a number of minutes, hours or days such as 90m, 8h or 2d");
            o.FilterWords.push_back(Dashed(c) + (optarg ? " " + value : ""));
            break;
        case IncludeSimulated: o.Only.IncludeSimulated = true; break;
        case Host: o.Only.Hosts.push_back(value); break;
        case Station: o.Only.Stations.push_back(value); break;
        case Lot: o.Only.Lots.push_back(value); break;
        case Operator: o.Only.Operators.push_back(value); break;
        case WorkOrder: o.Only.WorkOrders.push_back(value); break;
        case Unit: o.Only.Units.push_back(value); break;
        case Device: {
            Filters::Device d;
            if (!ParseDeviceFilter(value, d))
                return Wrong("--device: '" + value + "' is neither NUMBER1:NUMBER2 such as 2024:7 nor an ID text");
            o.Only.Devices.push_back(d);
            break;
        }
        case TargetFpy:
            if (!ParsePercent(value, o.TargetFpy))
                return Wrong("--target-fpy: '" + value + "' is not a percent from 0 to 100");
            targetGiven = true;
            break;
        case Title: o.Title = value; break;
        case Config:
            confPath = value;
            confGiven = true;
            break;
        case Csv:
        case Html:
            // An empty name must not pass, because an empty CsvFile or HtmlFile means that the
            // output was not asked for.
            if (value.empty()) return Wrong(Dashed(c) + " needs a file name");
            (c == Csv ? o.CsvFile : o.HtmlFile) = value;
            break;
        }
        if (c == Host || c == Station || c == Lot || c == Operator || c == WorkOrder || c == Device)
            o.FilterWords.push_back(Dashed(c) + " " + value);
    }
    // Comes before the checks for files and before report.conf is read, so --help works without
    // input and with broken settings. With both options, help wins.
    if (help || version) {
        o.Mode = help ? ReportMode::Help : ReportMode::Version;
        return {};
    }
    for (int i = optind; i < argc; ++i) o.Files.emplace_back(argv[i]);
    if (o.FromDatabase && !o.Files.empty()) return Wrong("--db reads the database: give it no record file");
    if (o.Files.empty() && !o.FromDatabase) return Wrong("no record file given");

    // One way of giving the span: --since and --until together, or one of the others.
    for (const int c : spans)
        for (const int d : spans)
            if (c < d && !(c == Since && d == Until))
                return Wrong(Dashed(c) + " and " + Dashed(d) + " both give the span: give one");

    ReportConf conf;
    if (const LineError e = ReadReportConf(confPath, !confGiven, conf)) return e;
    // The command line wins over report.conf.
    if (!targetGiven && conf.HasTargetFpy) o.TargetFpy = conf.TargetFpy;

    Filters& f = o.Only;
    if (!since.empty()) {
        // --since must be resolved first, because the step for --until compares with SinceMs.
        if (LineError e = ParseWhen(Since, since, nowMs, f.SinceMs)) return e;
        f.HasSince = true;
    }
    if (!until.empty()) {
        if (LineError e = ParseWhen(Until, until, nowMs, f.UntilMs)) return e;
        int minute = 0;
        // A time of day after --since is the first such time after it.
        if (f.HasSince && ParseClockTime(until, minute))
            while (f.UntilMs <= f.SinceMs) {
                // Needed when the end is still to come: at 23:00, --since 22:00 --until 06:00
                // first gives today for both, and one round moves the end to tomorrow 06:00.
                // Stepping by calendar day and setting the time again keeps it at 06:00 across a
                // clock change, where adding 24 hours would not.
                CivilTime day = DaysOn(LocalDate(f.UntilMs), 1);
                day.Hour = minute / 60;
                day.Minute = minute % 60;
                f.UntilMs = LocalMs(day);
            }
        f.HasUntil = true;
    }
    // At most one of --today, --yesterday, --last and --shift can be in spans by now, as pairs of
    // them were refused; --since and --until are already done and fall to the continue.
    for (const int c : spans) {
        const CivilTime today = LocalDate(nowMs);
        if (c == Today || c == Yesterday) {
            const CivilTime day = c == Today ? today : DaysOn(today, -1);
            f.SinceMs = LocalMs(day);
            // The next local midnight, so the span covers the whole day even when a clock change
            // gives it 23 or 25 hours.
            f.UntilMs = LocalMs(DaysOn(day, 1));
        } else if (c == Last) {
            // Reads the length out of UntilMs, so it must come before the next line overwrites it.
            // For 8h, SinceMs is nowMs - 28800000.
            f.SinceMs = nowMs - f.UntilMs;
            f.UntilMs = nowMs + 1;  // up to now, the attempt that ended at it included
        } else if (c == Shift) {
            ShiftMoments s;
            if (LineError e = ParseShift(shift, conf, confPath, nowMs, s, o.ShiftName)) return e;
            f.SinceMs = s.FromMs;
            f.UntilMs = s.ToMs;
        } else {
            continue;
        }
        f.HasSince = f.HasUntil = true;
    }
    // UntilMs is exclusive, so an equal pair would hold no attempt and is refused too.
    if (f.HasSince && f.HasUntil && f.UntilMs <= f.SinceMs) return Wrong("--until must come after --since");
    // Standard output given to both is caught here as well.
    if (!o.CsvFile.empty() && o.CsvFile == o.HtmlFile) return Wrong("--csv and --html name the same file");
    return {};
}
