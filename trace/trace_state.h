// The line trace's state and the pieces its files share: the buffered file
// that takes turns with FILE.1, the run of reads that makes one line, and a
// line built piece by piece under the trace's lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "trace/line_trace.h"
#include "driver/driver.h"
#include "platform/posix/host_posix.h"

// What is gathered before it goes to the file in one write; also written
// out at every event and every write to the line, so that a station killed
// mid-update leaves its last exchanges behind.
constexpr size_t BufferSize = 64 * 1024;

// The link reads a reply byte by byte: reads that follow each other within
// a millisecond, with nothing else between them, make one line.
constexpr uint64_t ReadRunUs = 1000;
struct ReadRun {
    bool Open = false;
    uint64_t FirstUs = 0, LastUs = 0;
    uint32_t Calls = 0, Wanted = 0, Count = 0;
    uint8_t Bytes[4096];
};

uint64_t MonotonicUs();

struct LineTraceState {
    std::mutex Lock;
    int Fd = -1;
    std::string Path, Station;
    uint64_t Written = 0;  // bytes in FILE so far
    uint64_t Limit = TraceFileLimit;
    char Buffer[BufferSize];
    size_t Used = 0;
    bool Failed = false;
    int FailedErrno = 0;
    uint64_t (*Clock)() = MonotonicUs;
    int64_t (*UtcClock)() = UtcNowMs;  // milliseconds since 1970, for the events' UTC
    ReadRun Run;
    // The traced backend: the one it passes each call on to with its context,
    // and whether the device information after an open is still to be written.
    const DriverBackend* Inner = nullptr;
    void* InnerContext = nullptr;
    bool InfoAfterOpen = false;
};

// ---- The file (trace_file.cpp) -------------------------------------------------------
// Opens FILE for appending (created when missing): false with errno set.
bool OpenFile(LineTraceState& trace);
// The lines a file starts with.
std::string Header(const LineTraceState& trace);
bool WriteToFile(LineTraceState& trace, const char* data, size_t n);
// FILE full: it becomes FILE.1 (the older FILE.1 goes) and a new FILE starts
// with its header.
void Rotate(LineTraceState& trace);
void WriteOutBuffer(LineTraceState& trace);
void Put(LineTraceState& trace, const char* text, size_t n);
void PutBytes(LineTraceState& trace, const uint8_t* b, uint32_t n);
void EndReadRun(LineTraceState& trace);
// A read that got bytes, at `us`.
void NoteRead(LineTraceState& trace, uint64_t us, uint32_t wanted, const void* data, uint32_t got);

// A line is built piece by piece under the lock.
struct Line {
    LineTraceState& Trace;
    std::unique_lock<std::mutex> Held{Trace.Lock};
    bool On = Trace.Fd >= 0 && !Trace.Failed;
    Line(LineTraceState& trace, const char* what) : Trace(trace) {
        if (!On) return;
        EndReadRun(Trace);
        char stamp[32];
        Put(Trace, stamp, size_t(std::snprintf(stamp, sizeof stamp, "%llu ", (unsigned long long)Trace.Clock())));
        Text(what);
    }
    void Text(const char* s) {
        if (On) Put(Trace, s, std::strlen(s));
    }
    void Format(const char* format, unsigned long long a, unsigned long long b = 0, unsigned long long c = 0,
                unsigned long long d = 0) {
        if (!On) return;
        char text[160];
        Put(Trace, text, size_t(std::snprintf(text, sizeof text, format, a, b, c, d)));
    }
    // A text from the driver or the catalogue, quoted; bytes outside
    // printable ASCII, '"' and '\' as \xNN.
    void Quoted(const char* s, size_t size) {
        if (!On) return;
        Put(Trace, " \"", 2);
        for (size_t i = 0; i < size && s[i]; ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
                char e[8];
                Put(Trace, e, size_t(std::snprintf(e, sizeof e, "\\x%02X", c)));
            } else {
                Put(Trace, reinterpret_cast<const char*>(&c), 1);
            }
        }
        Put(Trace, "\"", 1);
    }
    void Bytes(const void* data, uint32_t n) {
        if (On) PutBytes(Trace, static_cast<const uint8_t*>(data), n);
    }
    void Status(DriverStatus s) { Format(" -> %llu", s); }
    // " utc 2026-12-21T04:20:00.123Z": the moment in UTC, for an attempt's
    // and an event's line, so that a trace is found by the record's times.
    void Utc();
    void End(bool flush = false) {
        if (!On) return;
        Put(Trace, "\n", 1);
        if (flush) WriteOutBuffer(Trace);
    }
};

// ---- The rest (traced_driver.cpp, trace_events.cpp) ------------------------------------
extern const DriverBackend Traced;
struct AttemptEvent;
// The listener, with the trace as its context.
void HearForTrace(void* context, const AttemptEvent& e);
inline LineTraceState& TraceOf(void* context) { return *static_cast<LineTraceState*>(context); }
