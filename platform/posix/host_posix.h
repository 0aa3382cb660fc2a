// The host seam on a POSIX system: the monotonic clock and real sleeps, with
// the boxes, the repaint request and the port sweep left to the front end,
// and a stop request that ends the worker thread at its next sleep.
#pragma once
#include <atomic>
#include <cstdint>

#include "base/by_name.h"
#include "host/host.h"

// What the front end supplies, each called with Context. Null entries get
// harmless defaults: no repaint, every question answered No, errors to
// stderr, no serial ports.
struct PosixHostHooks {
    FilledByName ByName = {};  // filled by name only (base/by_name.h)
    void* Context = nullptr;   // the front end's own, handed to every hook
    void (*RequestRepaint)(void* context) = nullptr;
    int (*AskYesNo)(void* context, const char* text, const char* caption) = nullptr;
    void (*ShowError)(void* context, const char* text, const char* caption) = nullptr;
    void (*EndProgram)(void* context) = nullptr;
    bool (*ProbeSerialPort)(void* context, unsigned n) = nullptr;
    // Called at the start of every sleep, on the sleeping thread (the
    // simulated technician acts from here).
    void (*BeforeSleep)(void* context) = nullptr;
};

// The POSIX host's state: the front end's hooks and the stop request. Owned
// by the front end, which installs the services with it as their context:
// InstallHost(PosixHostServices(), &host).
struct PosixHost {
    PosixHostHooks Hooks = {};
    std::atomic<bool> StopWanted{false};
};

// Sets the hooks (a stop already requested stays requested).
void StartPosixHost(PosixHost* host, const PosixHostHooks& hooks);
// The services: the real clock, and the hooks of the PosixHost they are
// called with.
const HostServices* PosixHostServices();

// Milliseconds of CLOCK_MONOTONIC, wrapping after 2^32 ms.
uint32_t MonotonicMs();
// Milliseconds since 1970 on the system's clock, for the times a record or a
// trace states.
int64_t UtcNowMs();

// Thrown out of a sleep once a stop was requested, so that the worker
// unwinds to its thread procedure and closes the adapter there.
struct HostStop {};
// Safe from any thread; not from a signal handler.
void RequestHostStop(PosixHost* host);
bool HostStopRequested(const PosixHost* host);
// Throws HostStop when a stop was requested; for waits of the front end.
void ThrowIfStopRequested(const PosixHost* host);
