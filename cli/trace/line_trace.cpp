// The line trace: a driver backend that writes down each call it passes on,
// and a listener for the attempt's events, into one buffered file that
// takes turns with FILE.1.
#include "cli/trace/line_trace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "control/catalogue_facts.h"
#include "outlet/attempt_events.h"
#include "platform/posix/host_posix.h"
#include "platform/posix/write_all.h"
#include "record/attempt_record.h"
#include "record/printable.h"
#include "record/program.h"

namespace {
// Stands between the program and the real driver: each call goes to Inner first, and its result is
// then written as a timed line. Events of the attempt arrive through Hear and are written the same
// way. Lines gather in Buffer, go to the file when it is full or a line asks for it, and the file
// is rotated once it would pass Limit. StartLineTrace opens the file and attaches the listener,
// and StopLineTrace undoes both. A failed write ends the trace, while the driver calls go on being
// passed through.
constexpr int TraceFormat = 1;
// What is gathered before it goes to the file in one write; also written
// out at every event and every write to the line, so that a station killed
// mid-update leaves its last exchanges behind.
constexpr size_t BufferSize = 64 * 1024;

// Guards the file, the buffer and the read run. The helpers below that touch them expect it to be
// held already. It is not recursive, so a Line must be gone before the same thread makes another
// or locks it.
std::mutex Lock;
int Fd = -1;
std::string Path, Station;
// Starts at the size the file already has when opened, so earlier runs count towards Limit.
uint64_t Written = 0;  // bytes in FILE so far
uint64_t Limit = TraceFileLimit;
char Buffer[BufferSize];
size_t Used = 0;
bool Failed = false;
int FailedErrno = 0;
const DriverBackend* Inner = nullptr;

uint64_t MonotonicUs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12345678.
    return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}
uint64_t (*Clock)() = MonotonicUs;

// ---- The file ---------------------------------------------------------------------
void Fail() {
    // errno is taken before close() can change it, and only for the first failure, which is the
    // one LineTraceFailed reports. With Fd at -1 and Failed set, later lines are skipped.
    if (!Failed) FailedErrno = errno;
    Failed = true;
    if (Fd >= 0) close(Fd);
    Fd = -1;
}

bool OpenFile() {
    // An existing file is continued, not emptied. O_CLOEXEC keeps the descriptor out of programs
    // started later, and O_NOCTTY keeps a terminal given as the path from becoming the controlling
    // one.
    Fd = open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (Fd < 0) return false;
    struct stat st;
    if (fstat(Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(Fd);
        Fd = -1;
        // StartLineTrace turns this value into "not a regular file"; it is set after close() so
        // that it is not overwritten.
        errno = EINVAL;
        return false;
    }
    Written = uint64_t(st.st_size);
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
    // The station is added outside the fixed array, so a long name is not cut, and goes through
    // Printable first.
    return line + Printable(Station) + "\n";
}

bool WriteToFile(const char* data, size_t n) {
    if (!WriteAll(Fd, data, n)) {
        Fail();
        return false;
    }
    Written += n;
    return true;
}

// FILE full: it becomes FILE.1 (the older FILE.1 goes) and a new FILE starts
// with its header.
void Rotate() {
    close(Fd);
    Fd = -1;
    const std::string older = Path + ".1";
    // The rename replaces an older FILE.1 in one step. OpenFile then finds no file at Path and
    // creates it, which puts Written back to 0.
    if (rename(Path.c_str(), older.c_str()) != 0 || !OpenFile()) {
        Fail();
        return;
    }
    const std::string header = Header();
    WriteToFile(header.data(), header.size());
}

void WriteOutBuffer() {
    if (Used > 0 && !Failed) {
        // With Limit 1000, Written 900 and Used 200 the file is rotated first, as 1100 would pass
        // the limit. An empty file is not rotated, so a buffer larger than Limit is still written.
        // Reaching the limit exactly is allowed.
        if (Written + Used > Limit && Written > 0) Rotate();
        if (!Failed) WriteToFile(Buffer, Used);
    }
    // Emptied after a failure too: what could not be written is given up, not tried again.
    Used = 0;
}

// Text that does not fit is split. With 65530 of the 65536 bytes used, a text of 10 puts 6 in, the
// buffer is written out, and the other 4 start it anew. A failure on the way ends the loop.
void Put(const char* text, size_t n) {
    while (n > 0 && !Failed) {
        if (Used == BufferSize) WriteOutBuffer();
        const size_t take = std::min(n, BufferSize - Used);
        std::memcpy(Buffer + Used, text, take);
        Used += take;
        text += take;
        n -= take;
    }
}

// ---- One line ---------------------------------------------------------------------
constexpr char Hex[] = "0123456789ABCDEF";

void PutBytes(const uint8_t* b, uint32_t n) {
    Put(":", 1);
    for (uint32_t i = 0; i < n; ++i) {
        // The high half comes first: 0x5A becomes " 5A". No bytes at all leave just the colon.
        const char e[3] = {' ', Hex[b[i] >> 4], Hex[b[i] & 0x0F]};
        Put(e, 3);
    }
}

// The link reads a reply byte by byte: reads that follow each other within
// a millisecond, with nothing else between them, make one line.
constexpr uint64_t ReadRunUs = 1000;
// The reads gathered so far, kept outside Buffer until EndReadRun turns them into a line. Wanted
// is that of the first read and is printed only when the run has a single call.
struct ReadRun {
    bool Open = false;
    uint64_t FirstUs = 0, LastUs = 0;
    uint32_t Calls = 0, Wanted = 0, Count = 0;
    uint8_t Bytes[4096];
};
ReadRun Run;

void EndReadRun() {
    if (!Run.Open) return;
    // Closed before the check below, so that a run left over from a stopped or failed trace is
    // dropped instead of staying open.
    Run.Open = false;
    if (Failed || Fd < 0) return;
    char head[96];
    if (Run.Calls == 1)
        Put(head, size_t(std::snprintf(head, sizeof head, "%llu read %u -> 0 got %u", (unsigned long long)Run.FirstUs,
                                       Run.Wanted, Run.Count)));
    else
        Put(head, size_t(std::snprintf(head, sizeof head, "%llu reads %u until %llu -> 0 got %u",
                                       (unsigned long long)Run.FirstUs, Run.Calls, (unsigned long long)Run.LastUs,
                                       Run.Count)));
    PutBytes(Run.Bytes, Run.Count);
    Put("\n", 1);
}

// A read that got bytes, at `us`.
void NoteRead(uint64_t us, uint32_t wanted, const void* data, uint32_t got) {
    // The span is measured from the run's first read, not from the previous one: after reads at
    // 5000 and 5600, one at 6001 starts a new line. So does one whose bytes would not fit in the
    // array any more.
    if (Run.Open && (us - Run.FirstUs > ReadRunUs || Run.Count + got > sizeof Run.Bytes)) EndReadRun();
    if (!Run.Open) {
        Run.Open = true;
        Run.FirstUs = us;
        Run.Calls = Run.Count = 0;
        Run.Wanted = wanted;
    }
    // Matters only for a single read larger than the whole array, of which the first 4096 bytes
    // are kept.
    const uint32_t take = std::min<uint32_t>(got, uint32_t(sizeof Run.Bytes) - Run.Count);
    std::memcpy(Run.Bytes + Run.Count, data, take);
    Run.Count += take;
    ++Run.Calls;
    Run.LastUs = us;
}

// A line is built piece by piece under the lock.
struct Line {
    // Held is declared before On because members are initialized in that order: the lock is taken
    // before Fd and Failed are looked at, and is kept until the Line goes out of scope.
    std::unique_lock<std::mutex> Held{Lock};
    bool On = Fd >= 0 && !Failed;
    explicit Line(const char* what) {
        if (!On) return;
        // The open read run happened before this line, so it must be written first to keep the
        // file in order. This is also why any Line splits a run.
        EndReadRun();
        char stamp[32];
        // The stamp is taken here, and the wrappers make their Line after the driver has answered,
        // so it tells when a call returned, not when it began.
        Put(stamp, size_t(std::snprintf(stamp, sizeof stamp, "%llu ", (unsigned long long)Clock())));
        Text(what);
    }
    void Text(const char* s) {
        if (On) Put(s, std::strlen(s));
    }
    // The values are all widened to unsigned long long, so every conversion in `format` must be an
    // ll one. Arguments the format does not use are ignored.
    void Format(const char* format, unsigned long long a, unsigned long long b = 0, unsigned long long c = 0,
                unsigned long long d = 0) {
        if (!On) return;
        char text[160];
        Put(text, size_t(std::snprintf(text, sizeof text, format, a, b, c, d)));
    }
    // A text from the driver or the catalogue, quoted; bytes outside
    // printable ASCII, '"' and '\' as \xNN.
    void Quoted(const char* s, size_t size) {
        if (!On) return;
        Put(" \"", 2);
        // Stops at the terminator or at `size`, whichever comes first, so a field filled to its
        // end without a terminator is not read past. A quote inside becomes \x22 and cannot be
        // taken for the closing one.
        for (size_t i = 0; i < size && s[i]; ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
                char e[8];
                Put(e, size_t(std::snprintf(e, sizeof e, "\\x%02X", c)));
            } else {
                Put(reinterpret_cast<const char*>(&c), 1);
            }
        }
        Put("\"", 1);
    }
    void Bytes(const void* data, uint32_t n) {
        if (On) PutBytes(static_cast<const uint8_t*>(data), n);
    }
    void Status(DriverStatus s) { Format(" -> %llu", s); }
    // Without `flush` the line waits in Buffer until a later flush or a full buffer takes it
    // along.
    void End(bool flush = false) {
        if (!On) return;
        Put("\n", 1);
        if (flush) WriteOutBuffer();
    }
};

// ---- The traced backend -----------------------------------------------------------
// The device information is asked for after every open and during the waits
// (the link's sign of an unplug): written when it fails, and with its answer
// right after an open.
bool InfoAfterOpen = false;

// `op` names one slot of the driver table. With no inner driver, or an empty slot, the caller gets
// DriverIoError instead of a call through a null pointer. Lock is not held here, so a slow driver
// call does not hold up events from another thread.
template <typename Op, typename... Args>
DriverStatus Pass(Op DriverBackend::*op, Args... args) {
    if (!Inner || !(Inner->*op)) return DriverIoError;
    return (Inner->*op)(args...);
}

DriverStatus CreateDeviceList(uint32_t* count) {
    const DriverStatus s = Pass(&DriverBackend::CreateDeviceList, count);
    Line l("list_create");
    l.Status(s);
    if (s == DriverOk && count) l.Format(" count %llu", *count);
    l.End();
    return s;
}

DriverStatus GetDeviceList(DeviceListNode* nodes, uint32_t* count) {
    // `count` is room on the way in and the number of devices on the way out, so the room is saved
    // before the call changes it.
    const uint32_t room = count ? *count : 0;
    const DriverStatus s = Pass(&DriverBackend::GetDeviceList, nodes, count);
    {
        // The block ends this Line, and so releases Lock, before the loop makes its own; without
        // it the second Line would wait for the first.
        Line l("list_get");
        l.Format(" room %llu", room);
        l.Status(s);
        if (s == DriverOk && count) l.Format(" count %llu", *count);
        l.End();
    }
    if (s == DriverOk && count && nodes)
        for (uint32_t i = 0; i < *count && i < room; ++i) {
            Line l("list_node");
            l.Format(" %llu flags 0x%llX type %llu id 0x%08llX", i, nodes[i].Flags, nodes[i].Type, nodes[i].Id);
            l.Text(" serial");
            l.Quoted(nodes[i].SerialNumber, sizeof nodes[i].SerialNumber);
            l.Text(" description");
            l.Quoted(nodes[i].Description, sizeof nodes[i].Description);
            l.End();
        }
    return s;
}

DriverStatus OpenEx(const char* description, uint32_t flags, DriverHandle* handle) {
    const DriverStatus s = Pass(&DriverBackend::OpenEx, description, flags, handle);
    // Lets the next GetDeviceInfo be written even though it succeeds. A failed open takes the
    // permission back.
    InfoAfterOpen = s == DriverOk;
    Line l("open");
    l.Quoted(description ? description : "", 256);
    l.Format(" flags %llu", flags);
    l.Status(s);
    l.End(true);
    return s;
}

DriverStatus SetFlowControl(DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff) {
    const DriverStatus s = Pass(&DriverBackend::SetFlowControl, h, mode, xon, xoff);
    Line l("set_flow_control");
    l.Format(" mode 0x%04llX xon 0x%02llX xoff 0x%02llX", mode, xon, xoff);
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetDataCharacteristics(DriverHandle h, uint8_t bits, uint8_t stopBits, uint8_t parity) {
    const DriverStatus s = Pass(&DriverBackend::SetDataCharacteristics, h, bits, stopBits, parity);
    Line l("set_data_characteristics");
    l.Format(" bits %llu stop_bits %llu parity %llu", bits, stopBits, parity);
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetBaudRate(DriverHandle h, uint32_t baud) {
    const DriverStatus s = Pass(&DriverBackend::SetBaudRate, h, baud);
    Line l("set_baud_rate");
    l.Format(" %llu", baud);
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetLatencyTimer(DriverHandle h, uint8_t ms) {
    const DriverStatus s = Pass(&DriverBackend::SetLatencyTimer, h, ms);
    Line l("set_latency_timer");
    l.Format(" %llu", ms);
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetChars(DriverHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                      uint8_t errorEnabled) {
    const DriverStatus s = Pass(&DriverBackend::SetChars, h, eventChar, eventEnabled, errorChar, errorEnabled);
    Line l("set_chars");
    l.Format(" event 0x%02llX on %llu error 0x%02llX on %llu", eventChar, eventEnabled, errorChar, errorEnabled);
    l.Status(s);
    l.End();
    return s;
}

// The link polls the status between reads: only a failure is written.
DriverStatus GetStatus(DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue, uint32_t* events) {
    const DriverStatus s = Pass(&DriverBackend::GetStatus, h, rxQueue, txQueue, events);
    // Successful polls make no Line, and so do not break up the read run going on between them.
    if (s != DriverOk) {
        Line l("status");
        l.Status(s);
        l.End(true);
    }
    return s;
}

// A read that got nothing is a poll: only one that got bytes, or failed, is written.
DriverStatus Read(DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got) {
    const DriverStatus s = Pass(&DriverBackend::Read, h, buffer, wanted, got);
    if (s == DriverOk && got && *got > 0) {
        // Locks by hand instead of using a Line, whose constructor would end the very run this
        // read may belong to.
        std::lock_guard<std::mutex> held(Lock);
        if (Fd >= 0 && !Failed) NoteRead(Clock(), wanted, buffer, std::min(*got, wanted));
    } else if (s != DriverOk) {
        Line l("read");
        l.Format(" %llu", wanted);
        l.Status(s);
        l.End();
    }
    return s;
}

DriverStatus Write(DriverHandle h, const void* buffer, uint32_t length, uint32_t* written) {
    const DriverStatus s = Pass(&DriverBackend::Write, h, buffer, length, written);
    Line l("write");
    l.Format(" %llu", length);
    l.Status(s);
    if (s == DriverOk && written) {
        l.Format(" wrote %llu", *written);
        // Only the bytes the driver accepted are shown, and never more than the caller's buffer
        // holds.
        l.Bytes(buffer, std::min(*written, length));
    }
    // Flushed so that the request is in the file before the wait for its reply begins.
    l.End(true);
    return s;
}

DriverStatus SetBreakOn(DriverHandle h) {
    const DriverStatus s = Pass(&DriverBackend::SetBreakOn, h);
    Line l("break_on");
    l.Status(s);
    l.End();
    return s;
}

DriverStatus SetBreakOff(DriverHandle h) {
    const DriverStatus s = Pass(&DriverBackend::SetBreakOff, h);
    Line l("break_off");
    l.Status(s);
    l.End();
    return s;
}

DriverStatus GetDeviceInfo(DriverHandle h, uint32_t* type, uint32_t* id, char* serial, char* description) {
    const DriverStatus s = Pass(&DriverBackend::GetDeviceInfo, h, type, id, serial, description);
    if (s != DriverOk || InfoAfterOpen) {
        // Used up by one call: the successful queries after it, made during the waits, stay out of
        // the trace.
        InfoAfterOpen = false;
        Line l("device_info");
        l.Status(s);
        if (s == DriverOk) {
            if (type) l.Format(" type %llu", *type);
            if (id) l.Format(" id 0x%08llX", *id);
            if (serial) {
                l.Text(" serial");
                // The sizes here and below bound how far the text is read if it has no terminator.
                l.Quoted(serial, 16);
            }
            if (description) {
                l.Text(" description");
                l.Quoted(description, 64);
            }
        }
        l.End(true);
    }
    return s;
}

DriverStatus Close(DriverHandle h) {
    const DriverStatus s = Pass(&DriverBackend::Close, h);
    Line l("close");
    l.Status(s);
    l.End(true);
    return s;
}

// Each slot is filled whether or not the inner driver has that function; a missing one shows only
// when called, through Pass.
const DriverBackend Traced = {
    .CreateDeviceList = CreateDeviceList,
    .GetDeviceList = GetDeviceList,
    .OpenEx = OpenEx,
    .SetFlowControl = SetFlowControl,
    .SetDataCharacteristics = SetDataCharacteristics,
    .SetBaudRate = SetBaudRate,
    .SetLatencyTimer = SetLatencyTimer,
    .SetChars = SetChars,
    .GetStatus = GetStatus,
    .Read = Read,
    .Write = Write,
    .SetBreakOn = SetBreakOn,
    .SetBreakOff = SetBreakOff,
    .GetDeviceInfo = GetDeviceInfo,
    .Close = Close,
};

// ---- The attempt's events ---------------------------------------------------------------
// The polls inside a wait sleep every few milliseconds; they are left out.
bool IsPoll(SleepReason r) {
    switch (r) {
    case SleepReason::AdapterPoll:
    case SleepReason::EchoPoll:
    case SleepReason::ReplyPoll:
    case SleepReason::ProbeRead:
    case SleepReason::DetectionTurn:
    case SleepReason::EchoWatchPoll:
        return true;
    // A reason not listed above is written to the trace.
    default:
        return false;
    }
}

void Hear(const AttemptEvent& e) {
    // Must come before the Line: making one would take the lock and end the read run, and a reply
    // read byte by byte between poll sleeps would fall apart into many lines.
    if (e.Kind == AttemptEventKind::SleepTold && IsPoll(e.Pause.Reason)) return;
    Line l("event ");
    switch (e.Kind) {
    case AttemptEventKind::AttemptStarted:
        l.Text("attempt_started");
        break;
    case AttemptEventKind::AdapterOpened:
        l.Text("adapter_opened serial");
        l.Quoted(e.Adapter.SerialNumber, sizeof e.Adapter.SerialNumber);
        l.Text(" description");
        l.Quoted(e.Adapter.Description, sizeof e.Adapter.Description);
        break;
    case AttemptEventKind::DeviceFound:
        l.Text("device_found");
        break;
    case AttemptEventKind::IdentityRead:
        l.Text("identity_read");
        l.Quoted(e.Identity.Text, sizeof e.Identity.Text);
        break;
    case AttemptEventKind::BridgeTaken:
        l.Text("bridge_taken");
        break;
    case AttemptEventKind::BridgedDone:
        l.Format("bridged_done result %llu", (unsigned long long)e.End.Result);
        l.Text(" cause ");
        l.Text(CauseName(e.End.Why));
        break;
    case AttemptEventKind::ImageChosen: {
        l.Format("image_chosen slot %llu", (unsigned long long)e.Image.Slot);
        l.Text(" name");
        l.Quoted(e.Image.Name, sizeof e.Image.Name);
        // Both parts are hexadecimal with two digits: major 1 and minor 16 give 01.10.
        l.Format(" version %02llX.%02llX sha256", e.Image.Major, e.Image.Minor);
        char hex[DigestTextSize];
        DigestText(e.Image.Sha256, hex);
        l.Text(" ");
        l.Text(hex);
        break;
    }
    case AttemptEventKind::RecordSent:
    case AttemptEventKind::RecordRetried:
        l.Text(e.Kind == AttemptEventKind::RecordSent ? "record_sent" : "record_retried");
        l.Format(" index %llu kind %llu final %llu try %llu", e.Record.Index, e.Record.Kind, e.Record.Final ? 1 : 0,
                 e.Record.Try);
        if (e.Kind == AttemptEventKind::RecordRetried) {
            l.Text(" cause ");
            l.Text(CauseName(e.Record.Why));
        }
        break;
    case AttemptEventKind::TryUnanswered:
        l.Format("try_unanswered waited_ms %llu", e.Wait.WaitedMs);
        l.Text(" cause ");
        l.Text(CauseName(e.Wait.Why));
        break;
    case AttemptEventKind::SleepTold:
        l.Text("sleep ");
        l.Text(SleepReasonName(e.Pause.Reason));
        l.Format(" ms %llu", e.Pause.Ms);
        break;
    case AttemptEventKind::Progress:
        l.Format("progress %llu", (unsigned long long)e.Percent);
        break;
    case AttemptEventKind::AttemptEnded:
    case AttemptEventKind::OutcomeShown:
        l.Text(e.Kind == AttemptEventKind::AttemptEnded ? "attempt_ended" : "outcome_shown");
        l.Format(" result %llu cause ", (unsigned long long)e.End.Result);
        l.Text(CauseName(e.End.Why));
        break;
    case AttemptEventKind::WaitingForUnplug:
        l.Text("waiting_for_unplug");
        break;
    case AttemptEventKind::DeviceUnplugged:
        l.Text("device_unplugged");
        break;
    case AttemptEventKind::QuestionAsked:
        l.Text("question_asked");
        break;
    case AttemptEventKind::QuestionAnswered:
        l.Format("question_answered %llu", (unsigned long long)e.Answer);
        break;
    }
    // Each event is flushed, and takes along the driver lines still waiting in Buffer.
    l.End(true);
}
}  // namespace

bool StartLineTrace(const char* path, const char* station, char* error, size_t size) {
    std::lock_guard<std::mutex> held(Lock);
    // Past the file-size limit a write of the trace fails (and the trace
    // stops), rather than the signal ending the program mid-update.
    signal(SIGXFSZ, SIG_IGN);
    // The state is set anew, so that a trace started after a stopped or failed one does not
    // inherit its error, its buffered text or its read run.
    Path = path;
    Station = station ? station : "-";
    Failed = false;
    FailedErrno = 0;
    Used = 0;
    Run.Open = false;
    if (!OpenFile()) {
        std::snprintf(error, size, "zepran: the trace %s cannot be opened: %s", path,
                      errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    const std::string header = Header();
    // Rotate writes the header itself, hence the else. An older file with room left gets the new
    // header after its last line.
    if (Written + header.size() > Limit && Written > 0) Rotate();
    else WriteToFile(header.data(), header.size());
    if (Failed) {
        std::snprintf(error, size, "zepran: the trace %s cannot be written: %s", path, std::strerror(errno));
        return false;
    }
    // Attached last, so a start that failed leaves no listener behind.
    AddAttemptListener(Hear);
    return true;
}

// Keeps the pointer, not a copy, so `inner` must live as long as the returned table is used. There
// is one table and one Inner: a second call redirects the first caller too.
const DriverBackend* TracedDriver(const DriverBackend* inner) {
    Inner = inner;
    return &Traced;
}

void FlushLineTrace() {
    std::lock_guard<std::mutex> held(Lock);
    // The open run is not in Buffer yet and would be missed by writing that out alone.
    EndReadRun();
    WriteOutBuffer();
}

void StopLineTrace() {
    // Removed first, so that trace_closed comes after the last event. The block below then
    // releases Lock before it is taken again to close the file.
    RemoveAttemptListener(Hear);
    {
        Line l("trace_closed");
        l.End(true);
    }
    std::lock_guard<std::mutex> held(Lock);
    if (Fd >= 0) close(Fd);
    // The traced driver can still be called after this: with Fd at -1 its calls go through and
    // nothing is written.
    Fd = -1;
}

bool LineTraceFailed(char* message, size_t size) {
    // Tells of failures in writing or rotating. A file that could not be opened at the start is
    // reported by StartLineTrace alone.
    std::lock_guard<std::mutex> held(Lock);
    if (!Failed) return false;
    std::snprintf(message, size, "zepran: the trace %s could not be written to its end: %s", Printable(Path).c_str(),
                  std::strerror(FailedErrno));
    return true;
}

// This and the clock are set without Lock, so they belong before the trace is in use.
// StartLineTrace leaves both as they are.
void SetTraceFileLimit(uint64_t bytes) { Limit = bytes; }
void SetTraceClock(uint64_t (*microseconds)()) { Clock = microseconds ? microseconds : MonotonicUs; }
