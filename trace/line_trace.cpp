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

bool StartLineTrace(const char* path, const char* station, char* error, size_t size) {
    std::lock_guard<std::mutex> held(Trace.Lock);
    // Past the file-size limit a write of the trace fails (and the trace
    // stops), rather than the signal ending the program mid-update.
    signal(SIGXFSZ, SIG_IGN);
    Trace.Path = path;
    Trace.Station = station ? station : "-";
    Trace.Failed = false;
    Trace.FailedErrno = 0;
    Trace.Used = 0;
    Trace.Run.Open = false;
    if (!OpenFile()) {
        std::snprintf(error, size, "zepran: the trace %s cannot be opened: %s", path,
                      errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    const std::string header = Header();
    if (Trace.Written + header.size() > Trace.Limit && Trace.Written > 0) Rotate();
    else WriteToFile(header.data(), header.size());
    if (Trace.Failed) {
        std::snprintf(error, size, "zepran: the trace %s cannot be written: %s", path, std::strerror(errno));
        return false;
    }
    AddAttemptListener(HearForTrace);
    return true;
}

const DriverBackend* TracedDriver(const DriverBackend* inner) {
    Trace.Inner = inner;
    return &Traced;
}

void FlushLineTrace() {
    std::lock_guard<std::mutex> held(Trace.Lock);
    EndReadRun();
    WriteOutBuffer();
}

void StopLineTrace() {
    RemoveAttemptListener(HearForTrace);
    {
        Line l("trace_closed");
        l.End(true);
    }
    std::lock_guard<std::mutex> held(Trace.Lock);
    if (Trace.Fd >= 0) close(Trace.Fd);
    Trace.Fd = -1;
}

bool LineTraceFailed(char* message, size_t size) {
    std::lock_guard<std::mutex> held(Trace.Lock);
    if (!Trace.Failed) return false;
    std::snprintf(message, size, "zepran: the trace %s could not be written to its end: %s", Printable(Trace.Path).c_str(),
                  std::strerror(Trace.FailedErrno));
    return true;
}

void SetTraceFileLimit(uint64_t bytes) { Trace.Limit = bytes; }
void SetTraceClock(uint64_t (*microseconds)()) { Trace.Clock = microseconds ? microseconds : MonotonicUs; }
