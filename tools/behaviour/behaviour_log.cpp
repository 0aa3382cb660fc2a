// zepran-behaviour-log: runs the update worker through one situation on the
// simulator's virtual clock and writes what the program did, one line each:
// every driver call with its arguments and result, every sleep, pane write,
// box, exit request and attempt event (logged_seams.h). The same build gives
// the same log every run; two builds that behave alike give the same log, so
// that tools/compare-behaviour can hold a refactored tree against the one it
// came from.
//
//   zepran-behaviour-log --list          the situations, one a line: name, what it is
//   zepran-behaviour-log NAME [FILE]     its log, to FILE or stdout
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "control/worker.h"
#include "sim/sim.h"
#include "tools/behaviour/bench.h"
#include "tools/behaviour/log_text.h"
#include "tools/behaviour/logged_seams.h"
#include "tools/behaviour/seam_shapes.h"

using namespace behaviour;

namespace {
constexpr uint64_t StartMs = 1000;
const Bench* Running = nullptr;
std::FILE* Out = nullptr;

void ToOut(const char* text, size_t size) { std::fwrite(text, 1, size, Out); }

void Sees(const std::string& text) { TechnicianSees(*Running, text); }

void LogDevices() {
    for (int which = 0; which < 2; ++which) {
        const sim::DeviceState& d = sim::Device(which);
        if (d.Config.HardwareId == 0 && d.Commits == 0 && !d.Connected) continue;
        LogLine("device").Number(which).Word("connected").Number(d.Connected).Word("commits").Number(d.Commits)
            .Word("software").Hex(d.SoftwareVersion, 4).Word("records").Number(d.Committed.size());
    }
}

int Run(const Bench& bench, std::FILE* out) {
    Running = &bench;
    Out = out;
    sim::Reset(sim::Clock::Virtual, StartMs);
    // The core's reset may reach the seams, or put them back to none: they
    // are in place before it, not yet writing, and installed again after it.
    InstallLoggedSeams(Sees);
    ResetCoreState();
    InstallLoggedSeams(Sees);
    ListenToAttempts();
    SetLogSink(ToOut);
    bench.SetUp();
    sim::SetTimeLimit(StartMs + bench.TimeLimitMs);
    LogLine("bench").Word(bench.Name).At();
    try {
        const uint32_t result = RunUpdateWorker();
        LogLine("worker returned").Number(result).At();
    } catch (const sim::TimeLimitReached&) {
        LogLine("time limit reached").At();
    }
    LogDevices();
    SetLogSink(nullptr);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (int i = 0; i < BenchCount; ++i) std::printf("%s\t%s\n", Benches[i].Name, Benches[i].Summary);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: zepran-behaviour-log --list | NAME [FILE]\n");
        return 2;
    }
    const Bench* bench = FindBench(argv[1]);
    if (!bench) {
        std::fprintf(stderr, "zepran-behaviour-log: no situation '%s' (--list shows them)\n", argv[1]);
        return 2;
    }
    std::FILE* out = argc == 3 ? std::fopen(argv[2], "wb") : stdout;
    if (!out) {
        std::fprintf(stderr, "zepran-behaviour-log: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    static char buffer[1 << 20];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    Run(*bench, out);
    const bool written = std::fflush(out) == 0 && !std::ferror(out) && (out == stdout || std::fclose(out) == 0);
    if (!written) {
        std::fprintf(stderr, "zepran-behaviour-log: the log could not be written\n");
        return 1;
    }
    return 0;
}
