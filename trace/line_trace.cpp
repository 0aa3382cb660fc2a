// The line trace: a driver backend that writes down each call it passes on,
// and a listener for the attempt's events, into one buffered file that
// takes turns with FILE.1.
#include "trace/line_trace.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "trace/trace_state.h"
#include "outlet/attempt_events.h"
#include "record/printable.h"

bool StartLineTrace(LineTraceState* trace, const char* path, const char* station, char* error, size_t size) {
    LineTraceState& t = *trace;
    std::lock_guard<std::mutex> held(t.Lock);
    // Past the file-size limit a write of the trace fails (and the trace
    // stops), rather than the signal ending the program mid-update.
    signal(SIGXFSZ, SIG_IGN);
    t.Path = path;
    t.Station = station ? station : "-";
    t.Failed = false;
    t.FailedErrno = 0;
    t.Used = 0;
    t.Run.Open = false;
    if (!OpenFile(t)) {
        std::snprintf(error, size, "zepran: the trace %s cannot be opened: %s", path,
                      errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    const std::string header = Header(t);
    if (t.Written + header.size() > t.Limit && t.Written > 0) Rotate(t);
    else WriteToFile(t, header.data(), header.size());
    if (t.Failed) {
        std::snprintf(error, size, "zepran: the trace %s cannot be written: %s", path, std::strerror(errno));
        return false;
    }
    return true;
}

void ListenForTrace(LineTraceState* trace) { AddAttemptListener(HearForTrace, trace); }

void TraceInstalledDriver(LineTraceState* trace) {
    const InstalledBackend inner = InstalledDriver();
    trace->Inner = inner.Backend;
    trace->InnerContext = inner.Context;
    InstallDriver(&Traced, trace);
}

void FlushLineTrace(LineTraceState* trace) {
    std::lock_guard<std::mutex> held(trace->Lock);
    EndReadRun(*trace);
    WriteOutBuffer(*trace);
}

void StopLineTrace(LineTraceState* trace) {
    RemoveAttemptListener(HearForTrace, trace);
    {
        Line l(*trace, "trace_closed");
        l.End(true);
    }
    std::lock_guard<std::mutex> held(trace->Lock);
    if (trace->Fd >= 0) close(trace->Fd);
    trace->Fd = -1;
}

bool LineTraceFailed(LineTraceState* trace, char* message, size_t size) {
    std::lock_guard<std::mutex> held(trace->Lock);
    if (!trace->Failed) return false;
    std::snprintf(message, size, "zepran: the trace %s could not be written to its end: %s",
                  Printable(trace->Path).c_str(), std::strerror(trace->FailedErrno));
    return true;
}

void SetTraceFileLimit(LineTraceState* trace, uint64_t bytes) { trace->Limit = bytes; }
void SetTraceClock(LineTraceState* trace, uint64_t (*microseconds)()) {
    trace->Clock = microseconds ? microseconds : MonotonicUs;
}
void SetTraceUtcClock(LineTraceState* trace, int64_t (*milliseconds)()) {
    trace->UtcClock = milliseconds ? milliseconds : UtcNowMs;
}
