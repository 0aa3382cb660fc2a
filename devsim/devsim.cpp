// zepran-devsim: the simulated device behind a pseudo-terminal, in real
// time, so that `zepran --port PATH` can be tried by hand and tested end to
// end. It prints the path of the terminal's other end and serves until it is
// ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "resources/resource.h"
#include "scenarios/scenarios.h"
#include "control/core_state.h"
#include "control/worker.h"
#include "sim/device_protocol.h"
#include "sim/sim.h"

namespace {
// A pseudo-terminal has no line rate: what the program writes arrives at
// once, so the echo and the replies must not be held to 38400 baud either,
// or the echo of a long request would miss the program's echo window.
constexpr uint32_t PtyBytesPerSecond = 1000000;

// The longest the loop sleeps while nothing is due.
constexpr int IdlePollMs = 100;
constexpr size_t ChunkSize = 4096;

// --flood: once the device has first answered (the program detected it),
// bytes that are no frame at ten times the line's rate (more than an FT232R
// at 38400 baud can deliver), paced, for this long. A pseudo-terminal has no
// line rate: an unpaced flood would keep any reader busy and measure nothing.
constexpr uint64_t FloodBytesPerSecond = 38400;
constexpr uint64_t FloodUs = 30000000;
constexpr int FloodStepMs = 10;
constexpr uint8_t FloodByte = 0x55;

// Without --first-number the first device's number is the clock's
// milliseconds (modulo 2^32): a run plugs in far fewer than one device every
// two milliseconds, so a later run never repeats an earlier run's numbers
// (within 49 days, when the count wraps), and two started apart do not share them.
uint32_t ClockNumber() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

constexpr char Help[] =
    "Usage: zepran-devsim [--noecho | --bridge | --uptodate | --unsupported |\n"
    "                      --flaky] [--flood] [--no-final-ack] [--link PATH]\n"
    "                      [--first-number N1:N2]\n"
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

struct Settings {
    ScenarioId Scenario = ScenarioId::Echoing;
    const char* Link = nullptr;
    bool Flood = false;
    bool NoFinalAck = false;
    bool NumberGiven = false;
    uint32_t FirstNumber = 0;  // Number1 in the high half, Number2 in the low
};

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

struct FloodState {
    bool Wanted, Running, Over;
    uint64_t StartUs, Sent;
};
FloodState Flood = {};

void PrintHelp() {
    std::string text = Help;
    for (int i = 0; i < ScenarioCount; ++i) {
        if (!Scenarios[i].OnPty || Scenarios[i].Id == ScenarioId::Echoing) continue;
        char line[160];
        std::snprintf(line, sizeof line, "  --%-14s %s\n", Scenarios[i].Name, Scenarios[i].Summary);
        text += line;
    }
    text += HelpRest;
    std::fputs(text.c_str(), stdout);
}

// 0 run, 1 help or version shown, 2 wrong arguments (message printed).
int Parse(int argc, char** argv, Settings* s) {
    bool scenarioSeen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            PrintHelp();
            return 1;
        }
        if (a == "--version" || a == "-V") {
            std::printf("zepran-devsim (%s)\n", ABOUT_NAME_VERSION);
            return 1;
        }
        if (a == "--first-number") {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], &s->FirstNumber)) {
                std::fprintf(stderr, "zepran-devsim: --first-number needs N1:N2, each from 0 to 65535 "
                                     "(see zepran-devsim --help)\n");
                return 2;
            }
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
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::fprintf(stderr, "zepran-devsim: --link needs a PATH (see zepran-devsim --help)\n");
                return 2;
            }
            s->Link = argv[++i];
            continue;
        }
        const Scenario* found = nullptr;
        if (a.rfind("--", 0) == 0) found = FindScenario(a.c_str() + 2);
        if (!found || !found->OnPty || found->Id == ScenarioId::Echoing) {
            std::fprintf(stderr, "zepran-devsim: unknown option '%s' (see zepran-devsim --help)\n",
                         a.c_str());
            return 2;
        }
        if (scenarioSeen) {
            std::fprintf(stderr, "zepran-devsim: only one scenario at a time (see zepran-devsim --help)\n");
            return 2;
        }
        scenarioSeen = true;
        s->Scenario = found->Id;
    }
    return 0;
}

bool MakeRaw(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Whether what stands at `link` may be replaced: nothing, or a symbolic link
// to a pseudo-terminal as this program makes (one left by an earlier run).
// Anything else (a file, a folder, a link elsewhere) is not ours to remove.
bool MayPlaceLink(const char* link) {
    struct stat st;
    if (lstat(link, &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return false;
    char target[256];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strncmp(target, "/dev/pts/", 9) == 0;
}

// Points `link` at `target`, replacing a link of ours there, in one step:
// the new link is made under a name of its own first, never over a file.
bool PlaceLink(const char* link, const char* target) {
    if (!MayPlaceLink(link)) {
        errno = EEXIST;
        return false;
    }
    const std::string temporary = std::string(link) + ".devsim-" + std::to_string(getpid());
    if (symlink(target, temporary.c_str()) != 0) return false;
    if (rename(temporary.c_str(), link) == 0) return true;
    const int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
}

// Removes the link only while it is still ours.
void RemoveLink(const char* link, const char* target) {
    char now[256];
    const ssize_t n = readlink(link, now, sizeof now - 1);
    if (n < 0) return;
    now[n] = '\0';
    if (std::strcmp(now, target) == 0) unlink(link);
}

void Transmit(int master) {
    uint8_t out[ChunkSize];
    for (;;) {
        const uint32_t n = sim::LineTransmit(out, sizeof out);
        if (n == 0) return;
        if (Flood.Wanted && !Flood.Running && !Flood.Over) {
            Flood.Running = true;
            Flood.StartUs = sim::NowUs();
            std::fprintf(stderr, "flood started\n");
        }
        // Nobody reading on the other side: the bytes are lost, as on a line
        // with no listener.
        [[maybe_unused]] ssize_t written = write(master, out, n);
    }
}

ScenarioId Current = ScenarioId::Echoing;
uint32_t NextNumber = 1;  // Number1 in the high half, Number2 in the low

void PlugNextDevice() {
    PlugScenarioDevices(Current, uint16_t(NextNumber & 0xFFFF), uint16_t(NextNumber >> 16));
    NextNumber += 2;  // a bridge pair takes two numbers
}

// The flood bytes due by now.
void FloodLine(int master) {
    if (!Flood.Running) return;
    const uint64_t elapsed = sim::NowUs() - Flood.StartUs;
    if (elapsed >= FloodUs) {
        Flood.Running = false;
        Flood.Over = true;
        std::fprintf(stderr, "flood over: %llu bytes\n", static_cast<unsigned long long>(Flood.Sent));
        return;
    }
    uint8_t out[ChunkSize];
    std::memset(out, FloodByte, sizeof out);
    uint64_t due = elapsed * FloodBytesPerSecond / 1000000 - Flood.Sent;
    while (due > 0) {
        const size_t n = size_t(std::min<uint64_t>(due, sizeof out));
        const ssize_t written = write(master, out, n);
        if (written <= 0) break;  // nobody reads: what does not fit is lost
        Flood.Sent += uint64_t(written);
        due -= uint64_t(written);
    }
    Flood.Sent += due;  // counted as sent: the line does not wait for a reader
}

// Returns when a signal asks to end.
void Serve(int master, int signals) {
    for (;;) {
        FloodLine(master);
        const uint64_t now = sim::NowUs(), next = sim::NextTransmitUs();
        int timeout = Flood.Running ? FloodStepMs : IdlePollMs;
        if (next != UINT64_MAX)
            timeout = next <= now ? 0 : int(std::min<uint64_t>(uint64_t(timeout), (next - now + 999) / 1000));
        pollfd fds[2] = {{master, POLLIN, 0}, {signals, POLLIN, 0}};
        poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            while (read(signals, &info, sizeof info) == ssize_t(sizeof info)) {
                if (info.ssi_signo == SIGUSR1) sim::UnplugDevices();
                else if (info.ssi_signo == SIGUSR2) PlugNextDevice();
                else return;
            }
        }
        if (fds[0].revents & POLLIN) {
            uint8_t in[ChunkSize];
            const ssize_t n = read(master, in, sizeof in);
            if (n > 0) sim::LineReceive(in, uint32_t(n));
        }
        Transmit(master);
    }
}
}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    const int parsed = Parse(argc, argv, &settings);
    if (parsed == 1) return 0;
    if (parsed == 2) return 2;

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::fprintf(stderr, "zepran-devsim: no pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    const char* name = ptsname(master);
    static char slaveName[256];
    std::snprintf(slaveName, sizeof slaveName, "%s", name ? name : "");
    // Held open by us too, so that the terminal and its raw settings stay
    // while the program closes and opens its end.
    const int slave = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || !MakeRaw(slave) || !MakeRaw(master)) {
        std::fprintf(stderr, "zepran-devsim: cannot set up %s: %s\n", slaveName, std::strerror(errno));
        return 1;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int signals = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);

    ResetCoreState();  // the catalogue the devices are made to fit
    sim::Reset(sim::Clock::Real);
    SetUpScenarioLine(settings.Scenario);
    sim::Line().BytesPerSecond = PtyBytesPerSecond;
    Current = settings.Scenario;
    NextNumber = settings.NumberGiven ? settings.FirstNumber : ClockNumber();
    Flood.Wanted = settings.Flood;
    if (settings.NoFinalAck)
        sim::SetReplyFaultHook([](const sim::RequestInfo& request) {
            sim::ReplyFault fault;
            if (request.Command == devproto::CmdFinal) fault.Kind = sim::ReplyFault::Drop;
            return fault;
        });
    PlugNextDevice();

    if (settings.Link && !PlaceLink(settings.Link, slaveName)) {
        if (errno == EEXIST)
            std::fprintf(stderr, "zepran-devsim: cannot make the link %s: something else stands there (only a "
                                 "link to a pseudo-terminal is replaced)\n", settings.Link);
        else
            std::fprintf(stderr, "zepran-devsim: cannot make the link %s: %s\n", settings.Link, std::strerror(errno));
        return 1;
    }
    std::printf("%s\n", slaveName);
    std::fflush(stdout);

    Serve(master, signals);

    if (settings.Link) RemoveLink(settings.Link, slaveName);
    close(slave);
    close(master);
    return 0;
}
