// The line trace for support (--trace): every driver call the core makes
// (each setting, every byte written and read, breaks, opens and closes) and
// the attempt's events beside them, one text line each with a monotonic
// time stamp in microseconds, the events in UTC too, and each attempt that
// found its device opened by a line with its record id (docs/trace.md). It
// is taken at the driver seam: a backend that passes each call on to the
// installed one and writes what it did. Off by default; when off nothing of it runs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/driver.h"

// FILE moves to FILE.1 (replacing it) before it would grow past this.
constexpr uint64_t TraceFileLimit = uint64_t(16) << 20;

// The trace's state (trace/trace_state.h): its file, its buffer, the
// backend it wraps. Owned by whoever starts the trace, and the context of
// its backend and its listener.
struct LineTraceState;

// Opens `path` for appending (created when missing) and writes the header;
// `station` (or null) is named in it. False with a one-line message in `error`.
bool StartLineTrace(LineTraceState* trace, const char* path, const char* station, char* error, size_t size);
// Attaches the listener that writes the attempt's events.
void ListenForTrace(LineTraceState* trace);
// Wraps the installed driver backend: every call now goes to it through the
// trace, which writes it down.
void TraceInstalledDriver(LineTraceState* trace);
// Writes out what is buffered; safe from another thread than the worker's
// (the program's end).
void FlushLineTrace(LineTraceState* trace);
// Flushes, notes the end and closes; the listener is removed.
void StopLineTrace(LineTraceState* trace);
// A trace that could not be written stops (the update goes on): true, with a
// one-line message, once that happened.
bool LineTraceFailed(LineTraceState* trace, char* message, size_t size);

// For tests: the size at which FILE moves to FILE.1, and the clocks (null:
// the system's).
void SetTraceFileLimit(LineTraceState* trace, uint64_t bytes);
void SetTraceClock(LineTraceState* trace, uint64_t (*microseconds)());
void SetTraceUtcClock(LineTraceState* trace, int64_t (*milliseconds)());
