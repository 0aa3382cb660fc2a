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
constexpr int TraceFormat = 1;
constexpr char Hex[] = "0123456789ABCDEF";

void Fail() {
    if (!Trace.Failed) Trace.FailedErrno = errno;
    Trace.Failed = true;
    if (Trace.Fd >= 0) close(Trace.Fd);
    Trace.Fd = -1;
}
}  // namespace

LineTraceState Trace;

uint64_t MonotonicUs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

bool OpenFile() {
    Trace.Fd = open(Trace.Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (Trace.Fd < 0) return false;
    struct stat st;
    if (fstat(Trace.Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(Trace.Fd);
        Trace.Fd = -1;
        errno = EINVAL;
        return false;
    }
    Trace.Written = uint64_t(st.st_size);
    return true;
}

// The lines a file starts with.
std::string Header() {
    char utc[UtcTextSize];
    FormatUtc(UtcNowMs(), utc);
    char line[512];
    std::snprintf(line, sizeof line,
                  "# zepran line trace, format %d\n"
                  "# opened %s by zepran %s (build %s)\n"
                  "# time: microseconds on the monotonic clock\n"
                  "# station ",
                  TraceFormat, utc, ProgramVersionNumber(), ProgramBuild);
    return line + Printable(Trace.Station) + "\n";
}

bool WriteToFile(const char* data, size_t n) {
    if (!WriteAll(Trace.Fd, data, n)) {
        Fail();
        return false;
    }
    Trace.Written += n;
    return true;
}

// FILE full: it becomes FILE.1 (the older FILE.1 goes) and a new FILE starts
// with its header.
void Rotate() {
    close(Trace.Fd);
    Trace.Fd = -1;
    const std::string older = Trace.Path + ".1";
    if (rename(Trace.Path.c_str(), older.c_str()) != 0 || !OpenFile()) {
        Fail();
        return;
    }
    const std::string header = Header();
    WriteToFile(header.data(), header.size());
}

void WriteOutBuffer() {
    if (Trace.Used > 0 && !Trace.Failed) {
        if (Trace.Written + Trace.Used > Trace.Limit && Trace.Written > 0) Rotate();
        if (!Trace.Failed) WriteToFile(Trace.Buffer, Trace.Used);
    }
    Trace.Used = 0;
}

void Put(const char* text, size_t n) {
    while (n > 0 && !Trace.Failed) {
        if (Trace.Used == BufferSize) WriteOutBuffer();
        const size_t take = std::min(n, BufferSize - Trace.Used);
        std::memcpy(Trace.Buffer + Trace.Used, text, take);
        Trace.Used += take;
        text += take;
        n -= take;
    }
}

void PutBytes(const uint8_t* b, uint32_t n) {
    Put(":", 1);
    for (uint32_t i = 0; i < n; ++i) {
        const char e[3] = {' ', Hex[b[i] >> 4], Hex[b[i] & 0x0F]};
        Put(e, 3);
    }
}


void EndReadRun() {
    if (!Trace.Run.Open) return;
    Trace.Run.Open = false;
    if (Trace.Failed || Trace.Fd < 0) return;
    char head[96];
    if (Trace.Run.Calls == 1)
        Put(head, size_t(std::snprintf(head, sizeof head, "%llu read %u -> 0 got %u", (unsigned long long)Trace.Run.FirstUs,
                                       Trace.Run.Wanted, Trace.Run.Count)));
    else
        Put(head, size_t(std::snprintf(head, sizeof head, "%llu reads %u until %llu -> 0 got %u",
                                       (unsigned long long)Trace.Run.FirstUs, Trace.Run.Calls, (unsigned long long)Trace.Run.LastUs,
                                       Trace.Run.Count)));
    PutBytes(Trace.Run.Bytes, Trace.Run.Count);
    Put("\n", 1);
}

// A read that got bytes, at `us`.
void NoteRead(uint64_t us, uint32_t wanted, const void* data, uint32_t got) {
    if (Trace.Run.Open && (us - Trace.Run.FirstUs > ReadRunUs || Trace.Run.Count + got > sizeof Trace.Run.Bytes)) EndReadRun();
    if (!Trace.Run.Open) {
        Trace.Run.Open = true;
        Trace.Run.FirstUs = us;
        Trace.Run.Calls = Trace.Run.Count = 0;
        Trace.Run.Wanted = wanted;
    }
    const uint32_t take = std::min<uint32_t>(got, uint32_t(sizeof Trace.Run.Bytes) - Trace.Run.Count);
    std::memcpy(Trace.Run.Bytes + Trace.Run.Count, data, take);
    Trace.Run.Count += take;
    ++Trace.Run.Calls;
    Trace.Run.LastUs = us;
}
