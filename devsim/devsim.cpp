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

#include "control/core_state.h"
#include "devsim/devsim_options.h"
#include "scenarios/mix.h"
#include "scenarios/replug.h"
#include "scenarios/scenarios.h"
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

struct FloodState {
    bool Wanted, Running, Over;
    uint64_t StartUs, Sent;
};

// What this program puts on its line, for the whole run: the devices one
// after another (from the scenario, or drawn from the mix), the technician
// that replugs them, the flood.
struct DeviceLine {
    ScenarioId Scenario = ScenarioId::Echoing;
    uint32_t NextNumber = 1;  // Number1 in the high half, Number2 in the low
    bool Mixed = false;
    DeviceMix Mix;
    Replug Technician{};
    FloodState Flood = {};
};
DeviceLine Line;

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
        if (Line.Flood.Wanted && !Line.Flood.Running && !Line.Flood.Over) {
            Line.Flood.Running = true;
            Line.Flood.StartUs = sim::NowUs();
            std::fprintf(stderr, "flood started\n");
        }
        // Nobody reading on the other side: the bytes are lost, as on a line
        // with no listener.
        [[maybe_unused]] ssize_t written = write(master, out, n);
    }
}

void PlugNextDevice() {
    const uint16_t serial = uint16_t(Line.NextNumber & 0xFFFF), batch = uint16_t(Line.NextNumber >> 16);
    if (Line.Mixed) PlugMixedDevice(&Line.Mix, DrawMixedDevice(&Line.Mix), serial, batch);
    else PlugScenarioDevices(Line.Scenario, serial, batch);
    Line.NextNumber += 2;  // a bridge pair takes two numbers
}

void PlugNextDevice(void*) { PlugNextDevice(); }

// The flood bytes due by now.
void FloodLine(int master) {
    if (!Line.Flood.Running) return;
    const uint64_t elapsed = sim::NowUs() - Line.Flood.StartUs;
    if (elapsed >= FloodUs) {
        Line.Flood.Running = false;
        Line.Flood.Over = true;
        std::fprintf(stderr, "flood over: %llu bytes\n", static_cast<unsigned long long>(Line.Flood.Sent));
        return;
    }
    uint8_t out[ChunkSize];
    std::memset(out, FloodByte, sizeof out);
    uint64_t due = elapsed * FloodBytesPerSecond / 1000000 - Line.Flood.Sent;
    while (due > 0) {
        const size_t n = size_t(std::min<uint64_t>(due, sizeof out));
        const ssize_t written = write(master, out, n);
        if (written <= 0) break;  // nobody reads: what does not fit is lost
        Line.Flood.Sent += uint64_t(written);
        due -= uint64_t(written);
    }
    Line.Flood.Sent += due;  // counted as sent: the line does not wait for a reader
}

// Returns when a signal asks to end.
void Serve(int master, int signals) {
    for (;;) {
        FloodLine(master);
        const uint64_t now = sim::NowUs(), next = sim::NextTransmitUs();
        int timeout = Line.Flood.Running ? FloodStepMs : IdlePollMs;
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
    DevsimSettings settings;
    const DevsimParse parsed = ParseDevsimOptions(argc, argv, &settings);
    if (parsed == DevsimParse::Shown) return 0;
    if (parsed == DevsimParse::Wrong) return 2;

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
    Line.Scenario = settings.Scenario;
    Line.NextNumber = settings.NumberGiven ? settings.FirstNumber : ClockNumber();
    Line.Flood.Wanted = settings.Flood;
    if (settings.NoFinalAck)
        sim::SetReplyFaultHook([](const sim::RequestInfo& request) {
            sim::ReplyFault fault;
            if (request.Command == devproto::CmdFinal) fault.Kind = sim::ReplyFault::Drop;
            return fault;
        });
    // One device line: the mix's first station.
    Line.Mixed = settings.Mix.On;
    if (settings.Mix.On) StartMix(&Line.Mix, settings.Mix.Seed, 1, settings.Mix.Rates);
    if (settings.ReplugAfterMs) {
        Line.Technician = {settings.ReplugAfterMs, PlugNextDevice, nullptr};
        StartReplug(&Line.Technician);
    }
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
