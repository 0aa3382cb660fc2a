// The host seam on POSIX: CLOCK_MONOTONIC, nanosleep in short slices so that
// a stop request is seen soon, and the front end's hooks.
#include "platform/posix/host_posix.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {
// A sleep is cut into slices of this length so that a stop request ends it
// without waiting for the whole pause (the longest is two seconds).
constexpr uint32_t SleepSliceMs = 20;

PosixHost& Of(void* context) { return *static_cast<PosixHost*>(context); }

void SleepSlice(uint32_t ms) {
    timespec left = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

uint32_t TickCount(void*) { return MonotonicMs(); }

void PosixSleep(void* context, uint32_t ms) {
    const PosixHost& host = Of(context);
    if (host.Hooks.BeforeSleep) host.Hooks.BeforeSleep(host.Hooks.Context);
    for (;;) {
        ThrowIfStopRequested(&host);
        if (ms == 0) return;
        const uint32_t slice = ms < SleepSliceMs ? ms : SleepSliceMs;
        SleepSlice(slice);
        ms -= slice;
    }
}

void RequestRepaint(void* context) {
    const PosixHostHooks& hooks = Of(context).Hooks;
    if (hooks.RequestRepaint) hooks.RequestRepaint(hooks.Context);
}

int AskYesNo(void* context, const char* text, const char* caption) {
    const PosixHostHooks& hooks = Of(context).Hooks;
    return hooks.AskYesNo ? hooks.AskYesNo(hooks.Context, text, caption) : AnswerNo;
}

void ShowError(void* context, const char* text, const char* caption) {
    const PosixHostHooks& hooks = Of(context).Hooks;
    if (hooks.ShowError) hooks.ShowError(hooks.Context, text, caption);
    else std::fprintf(stderr, "%s\n%s\n", caption, text);
}

void EndProgram(void* context) {
    const PosixHostHooks& hooks = Of(context).Hooks;
    if (hooks.EndProgram) hooks.EndProgram(hooks.Context);
}

bool ProbeSerialPort(void* context, unsigned n) {
    const PosixHostHooks& hooks = Of(context).Hooks;
    return hooks.ProbeSerialPort && hooks.ProbeSerialPort(hooks.Context, n);
}

const HostServices Services = {
    .TickCount = TickCount,
    .SleepMs = PosixSleep,
    .RequestRepaint = RequestRepaint,
    .AskYesNo = AskYesNo,
    .ShowError = ShowError,
    .EndProgram = EndProgram,
    .ProbeSerialPort = ProbeSerialPort,
};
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

void StartPosixHost(PosixHost* host, const PosixHostHooks& hooks) {
    host->Hooks = hooks;
}

const HostServices* PosixHostServices() { return &Services; }

void RequestHostStop(PosixHost* host) { host->StopWanted.store(true); }
bool HostStopRequested(const PosixHost* host) { return host->StopWanted.load(); }
void ThrowIfStopRequested(const PosixHost* host) {
    if (host->StopWanted.load()) throw HostStop{};
}
