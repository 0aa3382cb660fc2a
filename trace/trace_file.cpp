// The trace's file: buffered, written out at events and writes to the line,
// and moved to FILE.1 before it would grow past its limit.
#include "trace/trace_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/posix/host_posix.h"
#include "platform/posix/write_all.h"
#include "record/attempt_record.h"
#include "record/printable.h"
#include "record/program.h"

namespace {
constexpr int TraceFormat = 2;
constexpr char Hex[] = "0123456789ABCDEF";

// errno is saved before close, which may overwrite it, and only the first failure's value is kept.
// Failed is never reset here, so later Put and WriteOutBuffer calls drop their text.
void Fail(LineTraceState& trace) {
    if (!trace.Failed) trace.FailedErrno = errno;
    trace.Failed = true;
    if (trace.Fd >= 0) close(trace.Fd);
    trace.Fd = -1;
}
}  // namespace

uint64_t MonotonicUs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened before multiplying, so the product is computed in 64 bits: 12 s and
    // 345678901 ns give 12345678.
    return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

bool OpenFile(LineTraceState& trace) {
    trace.Fd = open(trace.Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (trace.Fd < 0) return false;
    struct stat st;
    // Only a regular file is accepted, since rotation relies on a size and a rename. A device or
    // pipe is closed again and reported as EINVAL.
    if (fstat(trace.Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(trace.Fd);
        trace.Fd = -1;
        errno = EINVAL;
        return false;
    }
    // An appended file starts with its existing size, so what earlier runs left counts towards the
    // limit.
    trace.Written = uint64_t(st.st_size);
    return true;
}

// The lines a file starts with.
std::string Header(const LineTraceState& trace) {
    char utc[UtcTextSize];
    FormatUtc(UtcNowMs(), utc);
    char line[512];
    std::snprintf(line, sizeof line,
                  "# zepran line trace, format %d\n"
                  "# opened %s by zepran %s (build %s)\n"
                  "# time: microseconds on the monotonic clock; attempts and events in UTC too\n"
                  "# station ",
                  TraceFormat, utc, ProgramVersionNumber(), ProgramBuild);
    // The station is joined as a string, outside the 512-byte buffer, so a long name is not cut.
    return line + Printable(trace.Station) + "\n";
}

void Line::Utc() {
    if (!On) return;
    char utc[UtcTextSize];
    FormatUtc(Trace.UtcClock(), utc);
    Text(" utc ");
    Text(utc);
}

bool WriteToFile(LineTraceState& trace, const char* data, size_t n) {
    if (!WriteAll(trace.Fd, data, n)) {
        Fail(trace);
        return false;
    }
    trace.Written += n;
    return true;
}

// FILE full: it becomes FILE.1 (the older FILE.1 goes) and a new FILE starts
// with its header.
void Rotate(LineTraceState& trace) {
    close(trace.Fd);
    trace.Fd = -1;
    const std::string older = trace.Path + ".1";
    // The rename comes first, so that OpenFile finds no file at the path and creates an empty one.
    // If either step fails, the trace stops for good.
    if (rename(trace.Path.c_str(), older.c_str()) != 0 || !OpenFile(trace)) {
        Fail(trace);
        return;
    }
    const std::string header = Header(trace);
    // The header bypasses Put because the buffer still holds the text that caused the rotation,
    // and that text must follow it.
    WriteToFile(trace, header.data(), header.size());
}

void WriteOutBuffer(LineTraceState& trace) {
    if (trace.Used > 0 && !trace.Failed) {
        // With a limit of 1000, 800 written and 200 buffered still fit, while 900 and 200 rotate
        // first. An empty file is never rotated, so a buffer larger than the limit still gets
        // written.
        if (trace.Written + trace.Used > trace.Limit && trace.Written > 0) Rotate(trace);
        if (!trace.Failed) WriteToFile(trace, trace.Buffer, trace.Used);
    }
    // Emptied after a failure too: the text is dropped, not kept for another try.
    trace.Used = 0;
}

void Put(LineTraceState& trace, const char* text, size_t n) {
    while (n > 0 && !trace.Failed) {
        // A full buffer is emptied first, so take is at least 1 and the loop advances. Text longer
        // than the buffer goes out in pieces.
        if (trace.Used == BufferSize) WriteOutBuffer(trace);
        const size_t take = std::min(n, BufferSize - trace.Used);
        std::memcpy(trace.Buffer + trace.Used, text, take);
        trace.Used += take;
        text += take;
        n -= take;
    }
}

// The bytes 0x01 0xA0 become ": 01 A0"; with n at 0 only the colon is written.
void PutBytes(LineTraceState& trace, const uint8_t* b, uint32_t n) {
    Put(trace, ":", 1);
    for (uint32_t i = 0; i < n; ++i) {
        const char e[3] = {' ', Hex[b[i] >> 4], Hex[b[i] & 0x0F]};
        Put(trace, e, 3);
    }
}


// Writes the gathered reads as one line. Line's constructor calls it before its own stamp, which
// keeps the reads ahead of the next entry. The caller holds the trace's lock. Without a usable
// file the run is discarded.
void EndReadRun(LineTraceState& trace) {
    if (!trace.Run.Open) return;
    trace.Run.Open = false;
    if (trace.Failed || trace.Fd < 0) return;
    char head[96];
    if (trace.Run.Calls == 1)
        Put(trace, head, size_t(std::snprintf(head, sizeof head, "%llu read %u -> 0 got %u", (unsigned long long)trace.Run.FirstUs,
                                       trace.Run.Wanted, trace.Run.Count)));
    else
        Put(trace, head, size_t(std::snprintf(head, sizeof head, "%llu reads %u until %llu -> 0 got %u",
                                       (unsigned long long)trace.Run.FirstUs, trace.Run.Calls, (unsigned long long)trace.Run.LastUs,
                                       trace.Run.Count)));
    PutBytes(trace, trace.Run.Bytes, trace.Run.Count);
    Put(trace, "\n", 1);
}

// A read that got bytes, at `us`.
void NoteRead(LineTraceState& trace, uint64_t us, uint32_t wanted, const void* data, uint32_t got) {
    // The span counts from the run's first read, not the previous one: after a first read at 5000,
    // one at 6000 still joins and one at 6001 starts a new run. A read that would overfill Bytes
    // also starts a new one.
    if (trace.Run.Open && (us - trace.Run.FirstUs > ReadRunUs || trace.Run.Count + got > sizeof trace.Run.Bytes)) EndReadRun(trace);
    if (!trace.Run.Open) {
        trace.Run.Open = true;
        trace.Run.FirstUs = us;
        trace.Run.Calls = trace.Run.Count = 0;
        trace.Run.Wanted = wanted;
    }
    // After the check above, this cuts only a single read larger than Bytes, of which the first
    // 4096 bytes are kept.
    const uint32_t take = std::min<uint32_t>(got, uint32_t(sizeof trace.Run.Bytes) - trace.Run.Count);
    std::memcpy(trace.Run.Bytes + trace.Run.Count, data, take);
    trace.Run.Count += take;
    ++trace.Run.Calls;
    trace.Run.LastUs = us;
}
