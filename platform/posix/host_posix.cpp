// The host seam on POSIX: CLOCK_MONOTONIC, nanosleep in short slices so that
// a stop request is seen soon, and the front end's hooks.
#include "platform/posix/host_posix.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {
// A sleep is cut into slices of this length so that a stop request ends it
// without waiting for the whole pause (the longest is two seconds).
constexpr uint32_t SleepSliceMs = 20;

std::atomic<bool> StopWanted{false};
PosixHostHooks Hooks = {};
HostServices Services = {};

void SleepSlice(uint32_t ms) {
    timespec left = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void PosixSleep(uint32_t ms) {
    if (Hooks.BeforeSleep) Hooks.BeforeSleep();
    for (;;) {
        ThrowIfStopRequested();
        if (ms == 0) return;
        const uint32_t slice = ms < SleepSliceMs ? ms : SleepSliceMs;
        SleepSlice(slice);
        ms -= slice;
    }
}

void NoRepaint() {}
int AnswerNoAlways(const char*, const char*) { return AnswerNo; }
void ErrorToStderr(const char* text, const char* caption) {
    std::fprintf(stderr, "%s\n%s\n", caption, text);
}
void NoExit() {}
bool NoSerialPorts(unsigned) { return false; }
}  // namespace

uint32_t MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

int64_t UtcNowMs() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const HostServices* PosixHost(const PosixHostHooks& hooks) {
    Hooks = hooks;
    Services = HostServices{
        .TickCount = MonotonicMs,
        .SleepMs = PosixSleep,
        .RequestRepaint = hooks.RequestRepaint ? hooks.RequestRepaint : NoRepaint,
        .AskYesNo = hooks.AskYesNo ? hooks.AskYesNo : AnswerNoAlways,
        .ShowError = hooks.ShowError ? hooks.ShowError : ErrorToStderr,
        .PostExitCommand = hooks.PostExitCommand ? hooks.PostExitCommand : NoExit,
        .ProbeSerialPort = hooks.ProbeSerialPort ? hooks.ProbeSerialPort : NoSerialPorts,
    };
    return &Services;
}

void RequestHostStop() { StopWanted.store(true); }
bool HostStopRequested() { return StopWanted.load(); }
void ThrowIfStopRequested() {
    if (StopWanted.load()) throw HostStop{};
}
