// zepran-devsim's options and help text.
#include "devsim/devsim_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "resources/resource.h"
#include "scenarios/replug.h"

namespace {
// The longest quiet --replug-after takes, in seconds: an hour.
constexpr unsigned long ReplugLongestS = 3600;

constexpr char Help[] =
    "Usage: zepran-devsim [--noecho | --bridge | --uptodate | --unsupported |\n"
    "                      --flaky | --noidentity | --badrecord] [--flood]\n"
    "                      [--no-final-ack] [--link PATH] [--first-number N1:N2]\n"
    "                      [--mix SEED [--mix-rates LIST]] [--replug-after SECONDS]\n"
    "       zepran-devsim -h | --help\n"
    "       zepran-devsim -V | --version\n"
    "\n"
    "Opens a pseudo-terminal, prints the path of its other end as the first line on\n"
    "stdout, and runs the simulated device there in real time until it is ended\n"
    "(Ctrl-C, SIGTERM). The device fits the firmware catalogue built into zepran\n"
    "and has the firmware just before the catalogue's. Try it with:\n"
    "    zepran --port /dev/pts/N\n"
    "\n"
    "Options (the default is one device on an echoing line):\n";

constexpr char HelpRest[] =
    "  --flood          once the device has first answered, flood the line with\n"
    "                   38400 bytes a second for 30 s (a benchmark of the program's\n"
    "                   CPU use); the start and the end are told on stderr\n"
    "  --no-final-ack   the device never answers the final record (zepran --once\n"
    "                   then ends with status 3)\n"
    "  --link PATH      also make PATH a symbolic link to the pseudo-terminal,\n"
    "                   removed on exit; a later zepran-devsim with the same PATH\n"
    "                   brings the device back where zepran --port PATH looks.\n"
    "                   Only nothing, or such a link, may stand at PATH: a file\n"
    "                   or folder there is refused and left alone\n"
    "  --first-number N1:N2\n"
    "                   the first device's two numbers as its ID line shows them\n"
    "                   (\"--first-number 2024:1\" gives (02024:00001)); each next\n"
    "                   device counts on by two. Without it they come from the\n"
    "                   clock's milliseconds, so that a later run does not\n"
    "                   repeat the numbers of an earlier one\n"
    "  --mix SEED       each new device drawn with a fault of its own, or none,\n"
    "                   from SEED (0 to 4294967295): the same SEED draws the same\n"
    "                   devices in every run. The faults, their default rates and\n"
    "                   (the outcome the record gives the attempt):\n";

constexpr char HelpMix[] =
    "                   With the default line or --noecho; --no-final-ack is a\n"
    "                   fault of the mix here\n"
    "  --mix-rates LIST\n"
    "                   with --mix: other rates, as FAULT=PERCENT,... (for\n"
    "                   instance noidentity=10,flaky=20): the whole mix, a\n"
    "                   fault not named is not drawn; 100 in all at most\n"
    "  --replug-after SECONDS\n"
    "                   a technician of its own: once the device has seen no\n"
    "                   request for SECONDS (5 to 3600; its attempt is over, the\n"
    "                   program only probes for the unplug), the device is\n"
    "                   unplugged, and 2 s later the next one comes\n"
    "  -h, --help       show this text\n"
    "  -V, --version    show the name and version\n"
    "\n"
    "Signals: SIGUSR1 unplugs the device (the line goes silent), SIGUSR2 plugs in\n"
    "the next one, fresh from the factory.\n"
    "\n"
    "A break does not cross a pseudo-terminal: the simulated device never sees the\n"
    "program's break pulses. With --bridge the unit therefore goes on passing\n"
    "everything to the device behind it after that device's update, so the second\n"
    "half of the attempt, meant for the unit itself, reaches the same device again\n"
    "and finds it up to date (\"Device is up to date\", exit status 122 with\n"
    "zepran --once). zepran --simulate=bridge shows bridge mode whole.\n";

// A number from 0 to `most`, digits only.
bool ParseUnsigned(const char* text, unsigned long most, unsigned long* value) {
    if (!text || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (*end || errno || n > most) return false;
    *value = n;
    return true;
}

// "N1:N2", each 0 to 65535.
bool ParseNumber(const char* text, uint32_t* number) {
    char* end = nullptr;
    errno = 0;
    const unsigned long n1 = std::strtoul(text, &end, 10);
    if (end == text || *end != ':' || errno || n1 > 0xFFFF || text[0] == '-' || text[0] == '+') return false;
    const char* second = end + 1;
    const unsigned long n2 = std::strtoul(second, &end, 10);
    if (end == second || *end || errno || n2 > 0xFFFF || second[0] == '-' || second[0] == '+') return false;
    *number = uint32_t(n1 << 16 | n2);
    return true;
}

void PrintHelp() {
    std::string text = Help;
    for (int i = 0; i < ScenarioCount; ++i) {
        if (!Scenarios[i].OnPty || Scenarios[i].Id == ScenarioId::Echoing) continue;
        char line[160];
        std::snprintf(line, sizeof line, "  --%-14s %s\n", Scenarios[i].Name, Scenarios[i].Summary);
        text += line;
    }
    text += HelpRest;
    text += MixFaultTable(21);
    text += HelpMix;
    std::fputs(text.c_str(), stdout);
}

DevsimParse Wrong(const std::string& message) {
    std::fprintf(stderr, "zepran-devsim: %s (see zepran-devsim --help)\n", message.c_str());
    return DevsimParse::Wrong;
}
}  // namespace

DevsimParse ParseDevsimOptions(int argc, char** argv, DevsimSettings* s) {
    bool scenarioSeen = false;
    const char* rates = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help" || a == "-h") {
            PrintHelp();
            return DevsimParse::Shown;
        }
        if (a == "--version" || a == "-V") {
            std::printf("zepran-devsim (%s)\n", ABOUT_NAME_VERSION);
            return DevsimParse::Shown;
        }
        if (a == "--first-number") {
            if (!value || !ParseNumber(value, &s->FirstNumber)) return Wrong("--first-number needs N1:N2, each from 0 to 65535");
            s->NumberGiven = true;
            ++i;
            continue;
        }
        if (a == "--flood") {
            s->Flood = true;
            continue;
        }
        if (a == "--no-final-ack") {
            s->NoFinalAck = true;
            continue;
        }
        if (a == "--link") {
            if (!value || !*value) return Wrong("--link needs a PATH");
            s->Link = argv[++i];
            continue;
        }
        if (a == "--mix") {
            if (s->Mix.On) return Wrong("--mix given twice");
            if (!ParseMixSeed(value, &s->Mix.Seed)) return Wrong("--mix needs a SEED from 0 to 4294967295");
            s->Mix.On = true;
            ++i;
            continue;
        }
        if (a == "--mix-rates") {
            if (rates) return Wrong("--mix-rates given twice");
            if (!value) return Wrong("--mix-rates needs a LIST of FAULT=PERCENT");
            char error[256];
            if (!ParseMixRates(value, &s->Mix.Rates, error, sizeof error)) return Wrong(std::string("--mix-rates: ") + error);
            rates = argv[++i];
            continue;
        }
        if (a == "--replug-after") {
            unsigned long seconds = 0;
            if (s->ReplugAfterMs || !ParseUnsigned(value, ReplugLongestS, &seconds) || seconds * 1000 < ReplugShortestMs)
                return Wrong(s->ReplugAfterMs ? "--replug-after given twice"
                                              : "--replug-after needs SECONDS from " +
                                                    std::to_string(ReplugShortestMs / 1000) + " to " +
                                                    std::to_string(ReplugLongestS));
            s->ReplugAfterMs = uint32_t(seconds * 1000);
            ++i;
            continue;
        }
        const Scenario* found = nullptr;
        if (a.rfind("--", 0) == 0) found = FindScenario(a.c_str() + 2);
        if (!found || !found->OnPty || found->Id == ScenarioId::Echoing) return Wrong("unknown option '" + a + "'");
        if (scenarioSeen) return Wrong("only one scenario at a time");
        scenarioSeen = true;
        s->Scenario = found->Id;
    }
    if (rates && !s->Mix.On) return Wrong("--mix-rates needs --mix");
    // The mix draws each device, and shapes its replies, itself.
    if (s->Mix.On && s->Scenario != ScenarioId::Echoing && s->Scenario != ScenarioId::NoEcho)
        return Wrong("--mix takes the default line or --noecho, not another scenario");
    if (s->Mix.On && s->NoFinalAck)
        return Wrong("--mix has devices without a final acknowledgement of its own (--mix-rates no-final-ack=PERCENT)");
    return DevsimParse::Run;
}
