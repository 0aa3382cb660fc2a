// Parsing of the updater's command line and its help text.
#include "cli/options.h"

#include "cli/exit_status.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr char Usage[] =
    "Usage: zepran [--port PATH] [--simulate[=SCENARIO] [--stats]] [--yes | --once]\n"
    "       zepran --about\n"
    "       zepran --help\n"
    "       zepran --version\n";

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

constexpr char Rest[] =
    "  --stats                with --simulate: print at the end how long the first\n"
    "                         update took against what the line, the device and the\n"
    "                         protocol's own pauses need, its CPU time, and how soon\n"
    "                         the device was detected and its unplugging noticed\n"
    "  --yes                  answer \"Update another device?\" with Yes every time\n"
    "  --once                 end after the first attempt that found a device, once\n"
    "                         its outcome is shown, without waiting for the unplug\n"
    "  --about                show the name, version and the built-in firmware list\n"
    "  --help                 show this text\n"
    "  --version              show the name and version\n"
    "\n"
    "Exit status:\n";

// An option's name and its value after '=', if any.
struct Argument {
    std::string Name;
    const char* Value;  // null without '='
};

}  // namespace

std::string EscapedText(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

namespace {
Argument Split(const char* text) {
    const char* equals = std::strchr(text, '=');
    if (!equals) return {text, nullptr};
    return {std::string(text, size_t(equals - text)), equals + 1};
}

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
    if (text.empty()) {
        text = std::string(Usage) + Description;
        for (int i = 0; i < ScenarioCount; ++i) {
            char line[160];
            std::snprintf(line, sizeof line, "                         %-12s %s\n", Scenarios[i].Name,
                          Scenarios[i].Summary);
            text += line;
        }
        text += "                         (default when none is given: default)\n";
        text += Rest;
        text += ExitStatusHelp();
    }
    return text.c_str();
}

bool ParseOptions(int argc, char** argv, Options* options, char* error, size_t size) {
    Options o;
    bool seenPort = false, seenSimulate = false, seenYes = false, seenOnce = false, seenStats = false;
    int modes = 0, runOptions = 0;
    const char* modeName = nullptr;
    auto fail = [&](const std::string& message) {
        std::snprintf(error, size, "zepran: %s (see zepran --help)", EscapedText(message).c_str());
        return false;
    };

    for (int i = 1; i < argc; ++i) {
        const char* text = argv[i];
        if (std::strncmp(text, "--", 2) != 0 || text[2] == '\0')
            return fail(std::string("unexpected argument '") + text + "'");
        const Argument a = Split(text);
        auto once = [&](bool& seen) {
            if (seen) return fail(a.Name + " given twice");
            seen = true;
            return true;
        };
        auto noValue = [&]() {
            if (a.Value) return fail(a.Name + " takes no value");
            return true;
        };

        if (a.Name == "--port") {
            if (!once(seenPort)) return false;
            const char* path = a.Value;
            // A separate value that looks like an option is a forgotten PATH.
            if (!path && i + 1 < argc && argv[i + 1][0] != '-') path = argv[++i];
            if (!path || !*path) return fail("--port needs a PATH");
            o.PortPath = path;
            ++runOptions;
        } else if (a.Name == "--simulate") {
            if (!once(seenSimulate)) return false;
            o.Simulate = true;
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
        } else if (a.Name == "--about" || a.Name == "--help" || a.Name == "--version") {
            if (!noValue()) return false;
            ++modes;
            modeName = argv[i];
            o.Mode = a.Name == "--about" ? RunMode::About
                     : a.Name == "--help" ? RunMode::Help
                                          : RunMode::Version;
        } else {
            return fail("unknown option '" + a.Name + "'");
        }
    }

    if (modes > 0 && (modes > 1 || runOptions > 0))
        return fail(std::string(modeName) + " takes no other arguments");
    if (o.Yes && o.Once) return fail("--yes and --once exclude each other");
    if (o.PortPath && o.Simulate) return fail("--port and --simulate exclude each other");
    if (o.Stats && !o.Simulate) return fail("--stats needs --simulate");
    *options = o;
    return true;
}
