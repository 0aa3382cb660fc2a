// Parsing of the updater's command line and its help text.
#include "cli/options.h"

#include "cli/exit_status.h"
#include "control/longest_programming.h"
#include "record/attempt_record.h"
#include "record/printable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Turns the command line into an Options value and builds the help text. ParseOptions walks the
// arguments once, filling a local Options and noting what was given, then checks the combinations,
// fills in defaults, and hands the result over only if everything passed; the first fault ends it
// with a message. HelpText joins the literals here with the scenario list, the fault table and the
// exit statuses, so these come from the same data the program uses. DefaultDrainTimeoutSeconds
// feeds both the help and the parser, which keeps the printed default equal to the real one.
constexpr char Usage[] =
    "Usage: zepran [--port PATH] [--simulate[=SCENARIO]\n"
    "              [--stats | --mix SEED [--mix-rates LIST]]] [--yes | --once]\n"
    "              [--trace FILE]\n"
    "       zepran --check-adapter [--port PATH ... | --all | --simulate[=SCENARIO]]\n"
    "              [--json]\n"
    "       zepran --list [--json]\n"
    "       zepran (--port PATH [--label NAME] [--scanner PATH]\n"
    "               --port PATH [--label NAME] [--scanner PATH] ... | --all\n"
    "              | --simulate[=SCENARIO] --stations N [--label NAME] ...\n"
    "              [--mix SEED [--mix-rates LIST]]) [--once] [--record FILE]\n"
    "              [--operator NAME] [--lot NAME] [--work-order NAME] [--trace DIR]\n"
    "              [--job-file FILE] [--drain-timeout SECONDS] [--require-scan]\n"
    "              [--on-attempt PROGRAM [--on-attempt-arg ARG] ...\n"
    "               [--hook-timeout SECONDS]]\n"
    "       zepran --about\n"
    "       zepran -h | --help\n"
    "       zepran -V | --version\n";

// Has to end with the --simulate entry, because HelpText appends the scenarios' rows straight
// after it.
constexpr char Description[] =
    "\n"
    "Brings the firmware of a device behind an FT232R USB-serial adapter up to\n"
    "date from the catalogue built into the program, showing each stage in the\n"
    "ten-line status pane. Without --port the adapter is found by its USB product\n"
    "string \"FT232R USB UART\" among the kernel's USB serial ports (/dev/ttyUSB*);\n"
    "without one the program waits for it. After each finished update it waits\n"
    "until the device is unplugged and asks \"Update another device?\" (No is the\n"
    "default; with no terminal on stdin the answer is No). On a terminal the pane\n"
    "is redrawn in place; otherwise each line is printed once, as a log.\n"
    "\n"
    "Options:\n"
    "  --port PATH            use the serial device PATH as the adapter, without\n"
    "                         discovery (a pseudo-terminal too, see zepran-devsim);\n"
    "                         while PATH does not exist it is waited for, a PATH\n"
    "                         that can never serve (not a terminal, permission\n"
    "                         denied, in use by another zepran) is refused\n"
    "  --simulate[=SCENARIO]  run against the built-in simulated adapter and device\n"
    "                         at 38400 baud in real time; a simulated technician\n"
    "                         unplugs each device a few seconds after \"Disconnect\n"
    "                         device please.\" and brings the next one after a Yes.\n"
    "                         SCENARIO is one of:\n";

// Ends where HelpText inserts the fault table; an option added after --mix belongs in the next
// literal.
constexpr char Rest[] =
    "  --stats                with --simulate: print at the end how long the first\n"
    "                         update took against what the line, the device and the\n"
    "                         protocol's own pauses need, its CPU time, and how soon\n"
    "                         the device was detected and its unplugging noticed\n"
    "  --mix SEED             with --simulate (one updater or --stations): each new\n"
    "                         device drawn with a fault of its own, or none, from\n"
    "                         SEED (0 to 4294967295); the same SEED draws the same\n"
    "                         devices in every run, each station its own, and the\n"
    "                         technician keeps a pace of its own. With the default\n"
    "                         or the noecho line. The faults, their default rates\n"
    "                         and the outcome each gives its attempt:\n";

// %DRAIN% is a placeholder that HelpText replaces with the default drain timeout. The text is
// joined as a string and not used as a printf format, so a percent sign needs no doubling.
constexpr char RestAfterMix[] =
    "  --mix-rates LIST       with --mix: other rates, as FAULT=PERCENT,... (for\n"
    "                         instance noidentity=10,flaky=20): the whole mix, a\n"
    "                         fault not named is not drawn; 100 in all at most\n"
    "  --yes                  answer \"Update another device?\" with Yes every time\n"
    "  --once                 end after the first attempt that found a device, once\n"
    "                         its outcome is shown, without waiting for the unplug\n"
    "  --trace FILE           write a line trace for support to FILE: every line\n"
    "                         setting, every byte written and read with its time\n"
    "                         in microseconds, breaks, opens, closes and the\n"
    "                         attempt's events, each attempt opened by its record\n"
    "                         id; FILE and FILE.1 take turns at 16 MiB each (the\n"
    "                         format: /usr/share/doc/zepran/trace.md)\n"
    "  --check-adapter        check adapter, cable and line without programming: open\n"
    "                         the adapter (with --port, --simulate or by discovery),\n"
    "                         apply the line settings and say how each was served,\n"
    "                         time the probe's echo, look for a device for one\n"
    "                         detection window, read its identity and say what an\n"
    "                         update would do with it (the image it would program,\n"
    "                         up to date, or no image); with several --port (in the\n"
    "                         order given) or --all (every FT232R adapter found, by\n"
    "                         serial number) one adapter after another, each line\n"
    "                         prefixed with its name, the status that of the first\n"
    "                         that did not prove itself\n"
    "  --list                 list every FT232R adapter: its port, /dev/serial/by-id/\n"
    "                         path, serial number, and the process holding it\n"
    "  --json                 with --list or --check-adapter: one JSON object per\n"
    "                         adapter and line, for scripts (the fields: man zepran)\n"
    "\n"
    "Station mode (several adapters at once, each in a process of its own under\n"
    "this one; no question is asked, each station goes on with the next device):\n"
    "  --port PATH            given more than once: one station per port\n"
    "  --label NAME           right after a --port: the station's name in the\n"
    "                         overview, the log and the record (at most 64\n"
    "                         printable ASCII characters); with --simulate, the\n"
    "                         simulated stations' names in order, sim-1 first\n"
    "  --scanner PATH         right after a --port (and its --label), with --record:\n"
    "                         the station's serial barcode scanner (a tty, one\n"
    "                         line per scan, the same checks and lock as --port);\n"
    "                         a scan is the next device's unit serial in the\n"
    "                         record, its silent repeats included, until one of\n"
    "                         its attempts that is not one ends; at most 64\n"
    "                         printable ASCII characters, anything else refused\n"
    "  --require-scan         with a --scanner for every --port: each station waits\n"
    "                         for its unit's scan before it looks for a device (the\n"
    "                         overview says \"scan the unit\"); a unit plugged in\n"
    "                         again after an attempt that ended needs a new scan\n"
    "  --all                  one station per FT232R adapter found, also of those\n"
    "                         plugged in later, named by its /dev/serial/by-id/ path\n"
    "  --stations N           with --simulate: N simulated stations, sim-1 ... sim-N\n"
    "  --record FILE          append one JSON line per attempt that found a device\n"
    "                         (station, adapter serial, start and end in UTC, the\n"
    "                         device, the image, a bridged device, the outcome, the\n"
    "                         retries, the seconds), each fsynced before the\n"
    "                         station's next attempt; FILE must be a regular file,\n"
    "                         not a symbolic link, and end with a record's line if\n"
    "                         it exists (its fields:\n"
    "                         /usr/share/doc/zepran/record.md); with one --port it\n"
    "                         makes that port a station\n"
    "  --operator NAME        with --record: who works the line, in every line of\n"
    "                         the record\n"
    "  --lot NAME             with --record: the lot, in every line of the record\n"
    "  --work-order NAME      with --record: the work order, in every line of the\n"
    "                         record (each of the three at most 64 printable ASCII\n"
    "                         characters)\n"
    "  --job-file FILE        with --record: read operator, lot and work_order from\n"
    "                         FILE (key = value lines, the same limits; a key it\n"
    "                         leaves out keeps its option's value), at the start and\n"
    "                         again whenever it changes or SIGUSR1 asks; each attempt\n"
    "                         takes the texts in force when it found its device; a\n"
    "                         malformed file is said and the texts stay as they were\n"
    "  --trace DIR            a line trace per station in the folder DIR (made when\n"
    "                         missing), each file named for its station; a record\n"
    "                         line names its file (trace_file) and its record_id\n"
    "                         opens the attempt there\n"
    "  --drain-timeout SECONDS\n"
    "                         how long the units in progress may take once Ctrl-C\n"
    "                         or SIGTERM asked to stop after them (default: the\n"
    "                         longest the largest image in the catalogue can take\n"
    "                         with every record at five tries, %DRAIN% s)\n"
    "  --on-attempt PROGRAM   with --record: after each attempt's line is in the\n"
    "                         record, run PROGRAM (a path, not looked up in PATH,\n"
    "                         never through a shell) beside the station, with the\n"
    "                         line on its standard input and its facts in\n"
    "                         ZEPRAN_STATION, ZEPRAN_LABEL, ZEPRAN_RECORD_ID,\n"
    "                         ZEPRAN_OUTCOME, ZEPRAN_CLASS, ZEPRAN_ID_TEXT and more;\n"
    "                         its output goes to /dev/null. One runs per station\n"
    "                         and one waits; an older waiting one is dropped. A\n"
    "                         failure is a notice, never a stop (examples:\n"
    "                         /usr/share/doc/zepran/hooks.md)\n"
    "  --on-attempt-arg ARG   an argument of PROGRAM, in the order given (at most\n"
    "                         32); nothing from the record becomes one\n"
    "  --hook-timeout SECONDS\n"
    "                         how long PROGRAM may run before its process group is\n"
    "                         killed (1 to 3600, default 10); a drain, and the end\n"
    "                         of --once, wait for it\n"
    "  With --once each station ends after its first attempt that found a device.\n"
    "  Ctrl-C or SIGTERM stops station mode after the units in progress: no station\n"
    "  starts a new attempt, one waiting for a device or its adapter stops at once,\n"
    "  each unit being programmed is finished and recorded, then the run ends with\n"
    "  status 0. A second Ctrl-C or SIGTERM, or the end of --drain-timeout, stops\n"
    "  at once, as does a hang-up (SIGHUP): a unit cut short is recorded as\n"
    "  interrupted, and the status is that of the signal that began the stop.\n"
    "  On a terminal one row per station is redrawn in place, a row that needs the\n"
    "  technician marked \"! UNPLUG\", \"! CHECK\" or \"! PORT\" (in colour unless\n"
    "  NO_COLOR is set); with more stations than rows, one short row each, those\n"
    "  that need the technician first. In a log each pane line is printed with its\n"
    "  station's name in front, and the same marks start a line of their own. At\n"
    "  the end a summary gives each station's attempts by outcome.\n"
    "\n"
    "  --about                show the name, version and the built-in firmware list\n"
    "  -h, --help             show this text\n"
    "  -V, --version          show the name and version\n"
    "\n"
    "The user's guide is /usr/share/doc/zepran/README.md; the adapter for a user\n"
    "who is not root: /usr/share/doc/zepran/linux-access.md; see also man zepran.\n"
    "\n"
    "Exit status:\n";

// An option's name and its value after '=', if any.
struct Argument {
    // A copy, since in "--port=PATH" the name is not terminated within the argument itself.
    std::string Name;
    // Points into argv. "--port=" gives an empty string here and not null, so noValue still sees
    // that a value was attempted.
    const char* Value;  // null without '='
};

// Cuts at the first '=' only, so later ones stay in the value:
// "--mix-rates=noidentity=10,flaky=20" gives the name "--mix-rates" and the value
// "noidentity=10,flaky=20".
Argument Split(const char* text) {
    const char* equals = std::strchr(text, '=');
    if (!equals) return {text, nullptr};
    return {std::string(text, size_t(equals - text)), equals + 1};
}

// Builds the comma-separated list for the unknown-scenario message from the scenario table, so a
// new scenario appears there without an edit here.
std::string ScenarioNames() {
    std::string names;
    for (int i = 0; i < ScenarioCount; ++i) {
        if (i) names += ", ";
        names += Scenarios[i].Name;
    }
    return names;
}
}  // namespace

const char* HelpText() {
    static std::string text;
    // Assembled on the first call and kept, so the returned pointer stays valid for later callers.
    if (text.empty()) {
        text = std::string(Usage) + Description;
        for (int i = 0; i < ScenarioCount; ++i) {
            char line[160];
            // The 25 leading spaces line the rows up with the option descriptions. Name and
            // summary must fit the buffer with them, since snprintf would cut a longer row and
            // lose its newline.
            std::snprintf(line, sizeof line, "                         %-12s %s\n", Scenarios[i].Name,
                          Scenarios[i].Summary);
            text += line;
        }
        text += "                         (default when none is given: default)\n";
        std::string rest = Rest;
        std::string after = RestAfterMix;
        // Both parts are searched, so the placeholder may move from one to the other. One
        // occurrence in each is replaced; 7 is the length of "%DRAIN%".
        for (std::string* part : {&rest, &after}) {
            const size_t at = part->find("%DRAIN%");
            if (at != std::string::npos) part->replace(at, 7, std::to_string(DefaultDrainTimeoutSeconds()));
        }
        text += rest;
        text += MixFaultTable(27);
        text += after;
        text += ExitStatusHelp();
    }
    return text.c_str();
}

// Rounds up to whole seconds, so that the default is not shorter than the longest programming:
// 1000 ms gives 1, 1001 ms gives 2.
uint32_t DefaultDrainTimeoutSeconds() { return (LongestProgrammingMs() + 999) / 1000; }

// Returns false with one message in `error` and leaves *options untouched. On success the Options
// hold pointers into argv, such as paths, names and hook arguments, so argv must outlive them.
bool ParseOptions(int argc, char** argv, Options* options, char* error, size_t size) {
    Options o;
    // These flags serve to refuse an option given twice. Some also tell "given" from "left at its
    // default" in the checks after the loop, where the stored value alone could not.
    bool seenAll = false, seenStations = false, seenRecord = false, seenRole = false;
    bool seenSimulate = false, seenYes = false, seenOnce = false, seenStats = false, seenCheck = false;
    bool seenOperator = false, seenLot = false, seenWorkOrder = false, seenJson = false, seenTrace = false;
    bool seenMix = false, seenRates = false;
    bool seenDrainTimeout = false, seenJobFile = false, seenHook = false, seenHookTimeout = false;
    bool labelled = false, scanners = false, seenRequireScan = false;
    // `modes` counts --about, --help, --version and --list, which stand alone; `runOptions` counts
    // options that shape a run. --json and --check-adapter raise neither and have checks of their
    // own below. A new run option must raise runOptions, or "--help" would silently accept it.
    int modes = 0, runOptions = 0;
    const char* modeName = nullptr;
    // Returns false so that a caller can report and leave in one statement. The message may quote
    // arguments as typed, so it goes through Printable before it reaches the terminal, and
    // snprintf cuts it to the caller's buffer.
    auto fail = [&](const std::string& message) {
        std::snprintf(error, size, "zepran: %s (see zepran --help)", Printable(message).c_str());
        return false;
    };

    // The index also moves inside the loop: value() and --on-attempt-arg step over an argument
    // they take as a value.
    for (int i = 1; i < argc; ++i) {
        const char* text = argv[i];
        // The two short forms every tool has.
        if (std::strcmp(text, "-h") == 0) text = "--help";
        else if (std::strcmp(text, "-V") == 0) text = "--version";
        // Refuses plain words, other single-dash options and a bare "--"; there are no positional
        // arguments.
        if (std::strncmp(text, "--", 2) != 0 || text[2] == '\0')
            return fail(std::string("unexpected argument '") + text + "'");
        const Argument a = Split(text);
        // Takes the flag by reference and sets it on first use. The repeatable options --port,
        // --scanner and --on-attempt-arg do not use it, and --label passes it a flag of its own
        // making.
        auto once = [&](bool& seen) {
            if (seen) return fail(a.Name + " given twice");
            seen = true;
            return true;
        };
        auto noValue = [&]() {
            if (a.Value) return fail(a.Name + " takes no value");
            return true;
        };

        // A separate value that looks like an option is a forgotten value.
        auto value = [&]() -> const char* {
            // A value after '=' wins and may start with '-', so "--port=-x" is accepted where
            // "--port -x" counts as a missing value. In the second case the index stays put. Call
            // this once per option, because it can consume the next argument.
            const char* v = a.Value;
            if (!v && i + 1 < argc && argv[i + 1][0] != '-') v = argv[++i];
            // An empty value is reported as null, so callers have one case to test and never see
            // an empty string.
            return v && *v ? v : nullptr;
        };
        // A text from outside that a record line carries.
        auto outsideText = [&](bool& seen, const char*& into) {
            if (!once(seen)) return false;
            // Written into the option's field before it is checked, which does no harm: on failure
            // the whole local Options is dropped.
            into = value();
            if (!into || !IsOutsideTextValid(into))
                return fail(a.Name + " needs a NAME of 1 to " + std::to_string(MaxOutsideText) +
                            " printable ASCII characters");
            ++runOptions;
            return true;
        };
        if (a.Name == "--port") {
            const char* path = value();
            if (!path) return fail("--port needs a PATH");
            // Tested before the store below, as PortPaths has room for MaxStations entries at the
            // most this parser will write.
            if (o.PortCount == MaxStations) return fail("more than " + std::to_string(MaxStations) + " ports");
            // PortPath keeps the first port, for the modes that use one, and doubles as the mark
            // that any port was given; PortPaths holds them all in order.
            if (!o.PortPath) o.PortPath = path;
            o.PortPaths[o.PortCount++] = path;
            ++runOptions;
        } else if (a.Name == "--label" && o.PortCount == 0) {
            // Before any --port: a simulated station's, in order (checked below).
            if (o.SimulatedLabelCount == MaxStations)
                return fail("more than " + std::to_string(MaxStations) + " labels");
            // A fresh flag for each occurrence, because here the option may be repeated, once for
            // each simulated station.
            bool seen = false;
            // The slot is counted before it is filled, which is why the duplicate search below
            // stops one short of the count: otherwise the new label would match itself.
            const char*& label = o.SimulatedLabels[o.SimulatedLabelCount++];
            if (!outsideText(seen, label)) return false;
            for (int k = 0; k < o.SimulatedLabelCount - 1; ++k)
                if (std::strcmp(o.SimulatedLabels[k], label) == 0)
                    return fail(std::string("--label ") + label + " given to two stations");
            labelled = true;
        } else if (a.Name == "--label") {
            // Derived from the latest port's slot, so "--port A --label x --label y" is refused as
            // given twice, while a label after the next --port starts afresh.
            bool seen = o.PortLabels[o.PortCount - 1] != nullptr;
            if (!outsideText(seen, o.PortLabels[o.PortCount - 1])) return false;
            // Earlier ports may have no label, hence the null test before the comparison. Labels
            // have to differ, since they name the stations in the log and the record.
            for (int k = 0; k < o.PortCount - 1; ++k)
                if (o.PortLabels[k] && std::strcmp(o.PortLabels[k], o.PortLabels[o.PortCount - 1]) == 0)
                    return fail(std::string("--label ") + o.PortLabels[k] + " given to two ports");
            labelled = true;
        } else if (a.Name == "--scanner") {
            // A scanner belongs to the latest --port, so one must already exist; this also keeps
            // the index below from becoming -1.
            if (o.PortCount == 0) return fail("--scanner PATH follows the --port PATH of its station");
            if (o.PortScanners[o.PortCount - 1]) return fail("--scanner given twice for one --port");
            o.PortScanners[o.PortCount - 1] = value();
            if (!o.PortScanners[o.PortCount - 1]) return fail("--scanner needs a PATH");
            scanners = true;
            ++runOptions;
        } else if (a.Name == "--require-scan") {
            if (!once(seenRequireScan) || !noValue()) return false;
            o.RequireScan = true;
            ++runOptions;
        } else if (a.Name == "--mix") {
            if (!once(seenMix)) return false;
            if (!ParseMixSeed(value(), &o.Mix.Seed)) return fail("--mix needs a SEED from 0 to 4294967295");
            o.Mix.On = true;
            ++runOptions;
        } else if (a.Name == "--mix-rates") {
            if (!once(seenRates)) return false;
            // The text is kept beside the parsed rates; the checks after the loop use it as the
            // sign that --mix-rates was given.
            o.MixRatesText = value();
            if (!o.MixRatesText) return fail("--mix-rates needs a LIST of FAULT=PERCENT");
            char why[256];
            if (!ParseMixRates(o.MixRatesText, &o.Mix.Rates, why, sizeof why))
                return fail(std::string("--mix-rates: ") + why);
            ++runOptions;
        } else if (a.Name == "--operator") {
            if (!outsideText(seenOperator, o.Operator)) return false;
        } else if (a.Name == "--lot") {
            if (!outsideText(seenLot, o.Lot)) return false;
        } else if (a.Name == "--work-order") {
            if (!outsideText(seenWorkOrder, o.WorkOrder)) return false;
        } else if (a.Name == "--json") {
            if (!once(seenJson) || !noValue()) return false;
            // Not counted as a run option, so that --list, which refuses those, can still be
            // combined with it.
            o.Json = true;
        } else if (a.Name == "--trace") {
            if (!once(seenTrace)) return false;
            // Only stored here: whether it names a file or a folder depends on the mode, which is
            // not settled until all arguments are read.
            o.TracePath = value();
            if (!o.TracePath) return fail("--trace needs a FILE (a folder in station mode)");
            ++runOptions;
        } else if (a.Name == "--all") {
            if (!once(seenAll) || !noValue()) return false;
            o.All = true;
            ++runOptions;
        } else if (a.Name == "--stations" || a.Name == "--station-role") {
            // Both options take a number in the same range, so they share the parsing and differ
            // only in the flag and the field they set. A StationRole other than 0 makes main run
            // this process as a station.
            const bool role = a.Name == "--station-role";
            if (!once(role ? seenRole : seenStations)) return false;
            const char* n = value();
            char* end = nullptr;
            const long count = n ? std::strtol(n, &end, 10) : 0;
            // value() never yields an empty string, so *end being zero means that all of it was a
            // number: "3x" stops at 'x' and "abc" at 'a', and both are refused. A number too large
            // for long comes back as the largest or smallest long and fails the range test.
            if (!n || *end || count < 1 || count > MaxStations)
                return fail(a.Name + " needs a number from 1 to " + std::to_string(MaxStations));
            (role ? o.StationRole : o.Stations) = int(count);
            ++runOptions;
        } else if (a.Name == "--job-file") {
            if (!once(seenJobFile)) return false;
            o.JobFilePath = value();
            if (!o.JobFilePath) return fail("--job-file needs a FILE");
            ++runOptions;
        } else if (a.Name == "--drain-timeout") {
            if (!once(seenDrainTimeout)) return false;
            const char* n = value();
            char* end = nullptr;
            const long seconds = n ? std::strtol(n, &end, 10) : -1;
            // Zero is a valid timeout here, unlike for the hook, so a zero cannot stand for "not
            // given"; seenDrainTimeout does that.
            if (!n || *end || seconds < 0 || seconds > MaxDrainTimeoutSeconds)
                return fail("--drain-timeout needs SECONDS from 0 to " + std::to_string(MaxDrainTimeoutSeconds));
            // Converted only after the range test, since a negative number would turn into a huge
            // unsigned one.
            o.DrainTimeoutMs = uint32_t(seconds) * 1000;
            ++runOptions;
        } else if (a.Name == "--on-attempt") {
            if (!once(seenHook)) return false;
            o.HookPath = value();
            if (!o.HookPath) return fail("--on-attempt needs a PROGRAM");
            ++runOptions;
        } else if (a.Name == "--on-attempt-arg") {
            // Any text, one that starts with '-' too: it is the program's.
            const char* arg = a.Value ? a.Value : (i + 1 < argc ? argv[++i] : nullptr);
            // Only a missing argument is refused: "--on-attempt-arg=" passes an empty string on to
            // the program, which value() would have turned down.
            if (!arg) return fail("--on-attempt-arg needs an ARG");
            if (o.HookArgCount == MaxHookArgs)
                return fail("more than " + std::to_string(MaxHookArgs) + " --on-attempt-arg");
            o.HookArgs[o.HookArgCount++] = arg;
            ++runOptions;
        } else if (a.Name == "--hook-timeout") {
            if (!once(seenHookTimeout)) return false;
            const char* n = value();
            char* end = nullptr;
            const long seconds = n ? std::strtol(n, &end, 10) : 0;
            // The lower limit is 1, so a hook is never given a timeout of zero.
            if (!n || *end || seconds < 1 || seconds > long(MaxHookTimeoutSeconds))
                return fail("--hook-timeout needs SECONDS from 1 to " + std::to_string(MaxHookTimeoutSeconds));
            o.HookTimeoutMs = uint32_t(seconds) * 1000;
            ++runOptions;
        } else if (a.Name == "--record") {
            if (!once(seenRecord)) return false;
            o.RecordPath = value();
            if (!o.RecordPath) return fail("--record needs a FILE");
            ++runOptions;
        } else if (a.Name == "--simulate") {
            if (!once(seenSimulate)) return false;
            o.Simulate = true;
            // A scenario is taken only after '='. In "--simulate noecho" the second word is left
            // for the next round of the loop, which refuses it as an unexpected argument.
            if (a.Value) {
                const Scenario* s = FindScenario(a.Value);
                if (!s)
                    return fail(std::string("unknown scenario '") + a.Value + "' for --simulate (one of " +
                                ScenarioNames() + ")");
                o.Scenario = s->Id;
            }
            ++runOptions;
        } else if (a.Name == "--yes") {
            if (!once(seenYes) || !noValue()) return false;
            o.Yes = true;
            ++runOptions;
        } else if (a.Name == "--once") {
            if (!once(seenOnce) || !noValue()) return false;
            o.Once = true;
            ++runOptions;
        } else if (a.Name == "--stats") {
            if (!once(seenStats) || !noValue()) return false;
            o.Stats = true;
            ++runOptions;
        } else if (a.Name == "--check-adapter") {
            if (!once(seenCheck) || !noValue()) return false;
            // Leaves `modes` alone because this mode accepts some run options; the checks below
            // list the ones it does not.
            o.Mode = RunMode::CheckAdapter;
        } else if (a.Name == "--about" || a.Name == "--help" || a.Name == "--version" ||
                   a.Name == "--list") {
            if (!noValue()) return false;
            ++modes;
            // Taken from argv and not from the name, so that a message about "-h" shows "-h" and
            // not "--help".
            modeName = argv[i];
            o.Mode = a.Name == "--about" ? RunMode::About
                     : a.Name == "--help" ? RunMode::Help
                     : a.Name == "--list" ? RunMode::List
                                          : RunMode::Version;
        } else {
            return fail("unknown option '" + a.Name + "'");
        }
    }

    // The combinations are checked after the loop so that the order of the options does not
    // matter. "--help --port X" fails on runOptions, and "--help --version" fails on modes, where
    // the message names the later one.
    if (modes > 0 && (modes > 1 || runOptions > 0))
        return fail(std::string(modeName) + " takes no other arguments");
    if (seenCheck && modes > 0) return fail(std::string(modeName) + " takes no other arguments");
    // runOptions cannot decide this, since the allowed --port, --all and --simulate raise it as
    // well. Each option that makes no sense for the check has to be listed here, and a new one
    // must be added by hand. The timeouts are tested by their flags, because their values do not
    // show whether they were given.
    if (seenCheck && (o.Yes || o.Once || o.Stats || o.Stations || o.RecordPath || labelled || o.Operator || o.Lot ||
                      o.WorkOrder || o.TracePath || o.Mix.On || o.MixRatesText || seenDrainTimeout || o.JobFilePath ||
                      o.HookPath || o.HookArgCount || seenHookTimeout || scanners ||
                      o.RequireScan))
        return fail("--check-adapter takes only --port (one or more), --all or --simulate, and --json");
    // Also where "--about --json" ends up, since --json is not counted among the run options.
    if (o.Json && o.Mode != RunMode::List && o.Mode != RunMode::CheckAdapter)
        return fail("--json needs --list or --check-adapter");
    if (o.Yes && o.Once) return fail("--yes and --once exclude each other");
    if (o.PortPath && o.Simulate) return fail("--port and --simulate exclude each other");
    if (o.Stats && !o.Simulate) return fail("--stats needs --simulate");
    if (o.All && (o.PortPath || o.Simulate)) return fail("--all excludes --port and --simulate");
    if (o.Stations && !o.Simulate) return fail("--stations needs --simulate");
    // What counts as station mode for the checks below. --record is enough by itself, so a single
    // --port with --record is a station and may have a label or a drain timeout.
    const bool stations = o.All || o.PortCount > 1 || o.Stations || o.RecordPath;
    if (o.Stats && stations) return fail("--stats takes one update, not station mode");
    if (labelled && !stations) return fail("--label needs station mode (several --port, or --record)");
    // SimulatedLabels is filled only by a --label that came before any --port. Without --simulate
    // such a label was merely placed too early, as in "--label A --port P --port Q", and the
    // message says so.
    if (o.SimulatedLabelCount && !o.Simulate) return fail("--label NAME follows the --port PATH it names");
    // Fewer labels than stations are fine, more are not: three labels with "--stations 2" are
    // refused. Without --stations there is one simulated station, hence the 1.
    if (o.SimulatedLabelCount > (o.Stations ? o.Stations : 1))
        return fail(std::to_string(o.SimulatedLabelCount) + " labels for " + std::to_string(o.Stations ? o.Stations : 1) +
                    " simulated station" + (o.Stations > 1 ? "s" : ""));
    if (o.MixRatesText && !o.Mix.On) return fail("--mix-rates needs --mix");
    if (o.Mix.On && !o.Simulate) return fail("--mix needs --simulate");
    // The other scenarios prescribe a device's behaviour themselves, which would collide with the
    // faults the mix draws.
    if (o.Mix.On && o.Scenario != ScenarioId::Echoing && o.Scenario != ScenarioId::NoEcho)
        return fail("--mix takes the default or the noecho scenario: it draws each device itself");
    if (o.Mix.On && o.Stats) return fail("--stats and --mix exclude each other");
    if (seenDrainTimeout && !stations)
        return fail("--drain-timeout needs station mode (several --port, --all, --stations or --record)");
    // Filled in only now, because a given 0 must be kept and not replaced by the default.
    if (!seenDrainTimeout) o.DrainTimeoutMs = DefaultDrainTimeoutSeconds() * 1000;
    // An option that was not given becomes a null entry and is skipped; of several given without
    // --record, the first in this list is named.
    for (const char* given : {o.Operator ? "--operator" : nullptr, o.Lot ? "--lot" : nullptr,
                              o.WorkOrder ? "--work-order" : nullptr, o.JobFilePath ? "--job-file" : nullptr})
        if (given && !o.RecordPath) return fail(std::string(given) + " needs --record");
    if (scanners && !o.RecordPath) return fail("--scanner needs --record");
    // A station's own process is told --require-scan alone; its supervisor holds the scanner.
    if (o.RequireScan && !o.StationRole)
        for (int i = 0; i < (o.PortCount ? o.PortCount : 1); ++i)
            if (!o.PortScanners[i])
                return fail(o.PortCount ? std::string("--require-scan needs a --scanner for --port ") + o.PortPaths[i]
                                        : std::string("--require-scan needs --port PATH --scanner PATH"));
    // Both settings mean nothing without a program. If both were given, the message names
    // --on-attempt-arg.
    if ((o.HookArgCount || seenHookTimeout) && !o.HookPath)
        return fail(std::string(o.HookArgCount ? "--on-attempt-arg" : "--hook-timeout") + " needs --on-attempt");
    // The hook is handed an attempt's record line, so without a record there would be nothing to
    // give it.
    if (o.HookPath && !o.RecordPath) return fail("--on-attempt needs --record");
    if (!seenHookTimeout) o.HookTimeoutMs = DefaultHookTimeoutSeconds * 1000;
    // The raw command line is kept beside the parsed values, as the same pointers and not as
    // copies.
    o.ArgCount = argc;
    o.Args = argv;
    *options = o;
    // Reached only when every check has passed, so the caller never sees a half-filled Options.
    return true;
}
