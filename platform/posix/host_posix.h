// The host seam on a POSIX system: the monotonic clock and real sleeps, with
// the boxes, the repaint request and the port sweep left to the front end,
// and a stop request that ends the worker thread at its next sleep.
#pragma once
#include <cstdint>

#include "base/by_name.h"
#include "host/host.h"

// What the front end supplies. Null entries get harmless defaults: no
// repaint, every question answered No, errors to stderr, no serial ports.
struct PosixHostHooks {
    FilledByName ByName = {};  // filled by name only (base/by_name.h)
    void (*RequestRepaint)();
    int (*AskYesNo)(const char* text, const char* caption);
    void (*ShowError)(const char* text, const char* caption);
    void (*PostExitCommand)();
    bool (*ProbeSerialPort)(unsigned n);
    // Called at the start of every sleep, on the sleeping thread (the
    // simulated technician acts from here).
    void (*BeforeSleep)();
};

// The services with the real clock and the given hooks; the table is
// process-wide, so a second call replaces the first.
const HostServices* PosixHost(const PosixHostHooks& hooks);

// Milliseconds of CLOCK_MONOTONIC, wrapping after 2^32 ms.
uint32_t MonotonicMs();
// Milliseconds since 1970 on the system's clock, for the times a record or a
// trace states.
int64_t UtcNowMs();

// Thrown out of a sleep once a stop was requested, so that the worker
// unwinds to its thread procedure and closes the adapter there.
struct HostStop {};
// Safe from any thread; not from a signal handler.
void RequestHostStop();
bool HostStopRequested();
// Throws HostStop when a stop was requested; for waits of the front end.
void ThrowIfStopRequested();
