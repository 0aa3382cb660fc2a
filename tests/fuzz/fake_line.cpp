// The scripted adapter and clock of the link fuzz targets: a receive queue fed
// in chunks on a fake clock, an optional echo, injected adapter faults, and the
// log of what the link read.
#include "fake_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "driver/driver.h"
#include "host/host.h"

namespace {
// A range of LineData, not a copy, so the input bytes must stay valid for as long as chunks can
// still be released.
struct Chunk {
    size_t Begin, Length;
    uint64_t Gap;  // ms after the previous chunk (the first: after the first write)
};

// An echo on its way back. At is an absolute Elapsed value, unlike a chunk's Gap, which is
// relative.
struct Arrival {
    uint64_t At;
    std::vector<uint8_t> Bytes;
};

// The mark sits above the eight data bits, which is why Queue holds 16-bit entries; the cast to
// uint8_t in FakeRead drops it.
constexpr uint16_t EchoTailMark = 0x100;  // queue entry: the last byte of an echo
constexpr uint8_t ProbeReplyStart = 0xAC;
constexpr uint8_t ProbeCommand = 0x3A;

LineScript Script;
const uint8_t* LineData = nullptr;
std::vector<Chunk> Chunks;
size_t NextChunk = 0;
bool Anchored = false;  // the chunk schedule starts at the first write
uint64_t NextChunkAt = 0;
std::deque<Arrival> Echoes;
std::deque<uint16_t> Queue;
// Kept in 64 bits so that due times compare correctly even while the 32-bit tick count seen by the
// link wraps.
uint64_t Elapsed = 0;  // ms since StartLine
uint32_t ClockBase = 0;
uint32_t FaultState = 1;
LineLog TheLog;
int HandleToken = 0;

// The scan read as the probe code takes it: write, pause, status, read.
enum class ScanStep { Idle, Written, Paused, Queried } Step = ScanStep::Idle;

// A xorshift generator. A state of 0 would stay 0 for good, so seeds must be nonzero; both seeds
// built in StartLine are, for every ChunkSeed.
uint32_t NextRandom(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

// A disabled fault returns before drawing a number, so it does not shift the sequence that the
// enabled faults use.
bool InjectFault(bool enabled) {
    if (!enabled || NextRandom(&FaultState) % 8 != 0) return false;
    ++TheLog.InjectedFaults;
    return true;
}

// Moves every arrival that is due by now into the receive queue; an echo
// that falls due together with a chunk goes first, as the line sends it first.
void Release() {
    // Loops because one step of the clock can make several arrivals due. With a first write at 10
    // and gaps of 3 and 4, the chunks fall due at 13 and 17, and a call at 20 queues both.
    for (;;) {
        const bool chunkDue = Anchored && NextChunk < Chunks.size() && NextChunkAt <= Elapsed;
        const bool echoDue = !Echoes.empty() && Echoes.front().At <= Elapsed;
        if (echoDue && (!chunkDue || Echoes.front().At <= NextChunkAt)) {
            const std::vector<uint8_t>& bytes = Echoes.front().Bytes;
            for (size_t i = 0; i < bytes.size(); ++i)
                Queue.push_back(uint16_t(bytes[i] | (i + 1 == bytes.size() ? EchoTailMark : 0)));
            Echoes.pop_front();
        } else if (chunkDue) {
            const Chunk& c = Chunks[NextChunk++];
            for (size_t i = 0; i < c.Length; ++i) Queue.push_back(LineData[c.Begin + i]);
            // Added to the previous due time and not to Elapsed, so a late call does not delay the
            // rest of the schedule.
            if (NextChunk < Chunks.size()) NextChunkAt += Chunks[NextChunk].Gap;
        } else {
            return;
        }
    }
}

// Counts pairs within one read only: AC 3A AC 3A gives 2, while a lone AC at the end gives 0 even
// if 3A opens the next read. Writing k + 1 on the left keeps an empty vector from wrapping size()
// - 1.
int CountReplies(const std::vector<uint8_t>& bytes) {
    int replies = 0;
    for (size_t k = 0; k + 1 < bytes.size(); ++k)
        if (bytes[k] == ProbeReplyStart && bytes[k + 1] == ProbeCommand) ++replies;
    return replies;
}

// Closes the current scan. The replies are counted first, because the bytes are then moved into
// the record.
void RecordScan(std::vector<uint8_t> bytes) {
    const int replies = CountReplies(bytes);
    TheLog.Scans.push_back(ScanRecord{std::move(bytes), replies});
    Step = ScanStep::Idle;
}

DriverStatus FakeCreateDeviceList(void*, uint32_t* count) {
    *count = 1;
    return DriverOk;
}

DriverStatus FakeGetDeviceList(void*, DeviceListNode* nodes, uint32_t* count) {
    // On entry *count is the room in nodes; on return it is the number filled in.
    if (*count < 1) return DriverIoError;
    nodes[0] = DeviceListNode{};
    nodes[0].Id = 0x04036001;
    std::snprintf(nodes[0].SerialNumber, sizeof nodes[0].SerialNumber, "FZ000001");
    std::snprintf(nodes[0].Description, sizeof nodes[0].Description, "FT232R USB UART");
    *count = 1;
    return DriverOk;
}

// Gives out the address of HandleToken, which the status, read, write and device information calls
// check for.
DriverStatus FakeOpenEx(void*, const char*, uint32_t, DriverHandle* handle) {
    *handle = &HandleToken;
    return DriverOk;
}

DriverStatus FakeSetFlowControl(void*, DriverHandle, uint16_t, uint8_t, uint8_t) { return DriverOk; }
DriverStatus FakeSetDataCharacteristics(void*, DriverHandle, uint8_t, uint8_t, uint8_t) {
    return DriverOk;
}
DriverStatus FakeSetBaudRate(void*, DriverHandle, uint32_t) { return DriverOk; }
DriverStatus FakeSetLatencyTimer(void*, DriverHandle, uint8_t) { return DriverOk; }
DriverStatus FakeSetChars(void*, DriverHandle, uint8_t, uint8_t, uint8_t, uint8_t) { return DriverOk; }

DriverStatus FakeGetStatus(void*, DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue,
                           uint32_t* events) {
    Require(h == &HandleToken, "status query on a handle the adapter never gave out");
    Release();
    const bool scanning = Step == ScanStep::Paused;
    if (InjectFault(Script.StatusFaults)) {
        // A failed query still ends the scan, as one that read nothing; otherwise a later read
        // would be credited to it.
        if (scanning) RecordScan({});
        return DriverIoError;
    }
    *rxQueue = uint32_t(Queue.size());
    *txQueue = 0;
    *events = 0;
    if (scanning) {
        // With nothing waiting the scan is complete here; otherwise it stays open until the next
        // read records its bytes.
        if (Queue.empty())
            RecordScan({});
        else
            Step = ScanStep::Queried;
    }
    return DriverOk;
}

DriverStatus FakeRead(void*, DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got) {
    Require(h == &HandleToken, "read on a handle the adapter never gave out");
    // Released again here, so a read can also deliver bytes that fell due after the status query.
    Release();
    TheLog.MaxReadWanted = std::max(TheLog.MaxReadWanted, wanted);
    const bool scanning = Step == ScanStep::Queried;
    if (InjectFault(Script.ReadFaults)) {
        if (scanning) RecordScan({});
        return DriverIoError;
    }
    size_t n = std::min<size_t>(wanted, Queue.size());
    // The short length is 1 to n, so a shortened read never drops to zero bytes; for n = 4 it can
    // be 1, 2, 3 or the full 4.
    if (Script.ReadFaults && n > 1 && NextRandom(&FaultState) % 4 == 0)
        n = 1 + NextRandom(&FaultState) % n;  // a short read, as a USB packet boundary gives
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < n; ++i) {
        const uint16_t entry = Queue.front();
        Queue.pop_front();
        out[i] = uint8_t(entry);
        TheLog.Delivered.push_back(uint8_t(entry));
        if (entry & EchoTailMark) {
            TheLog.EchoTailRead = true;
            // FakeNow only looks at the clock, whereas FakeTickCount may advance it, so logging
            // does not disturb the timing.
            TheLog.EchoTailReadTime = FakeNow();
        }
    }
    *got = uint32_t(n);
    // The loop above has just appended this read's n bytes to Delivered, so they are its last n.
    if (scanning) RecordScan(std::vector<uint8_t>(TheLog.Delivered.end() - n, TheLog.Delivered.end()));
    return DriverOk;
}

DriverStatus FakeWrite(void*, DriverHandle h, const void* buffer, uint32_t length, uint32_t* written) {
    Require(h == &HandleToken, "write on a handle the adapter never gave out");
    Release();
    // Done before the WriteFails check, so the device side's chunks arrive even when the write
    // fails. After a stale first chunk, NextChunk is 1 and the second chunk's gap counts from this
    // write.
    if (!Anchored) {
        Anchored = true;
        if (NextChunk < Chunks.size()) NextChunkAt = Elapsed + Chunks[NextChunk].Gap;
    }
    ++TheLog.Writes;
    TheLog.DeliveredAtLastWrite = TheLog.Delivered.size();
    TheLog.LastWriteTime = FakeNow();
    TheLog.EchoTailRead = false;
    Step = ScanStep::Written;
    if (Script.WriteFails) {
        ++TheLog.FailedWrites;
        return DriverIoError;
    }
    // Guards the unsigned subtraction: 40 bytes with a cut of 3 echo 37, and with a cut of 200
    // none at all.
    const uint32_t echoed = length > Script.EchoCut ? length - Script.EchoCut : 0;
    if (Script.Echo && echoed > 0) {
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        // The bytes are copied, since the caller may reuse its buffer before the echo falls due.
        Echoes.push_back(Arrival{Elapsed + Script.EchoDelayMs, {bytes, bytes + echoed}});
    }
    *written = length;
    return DriverOk;
}

DriverStatus FakeSetBreakOn(void*, DriverHandle) { return DriverOk; }
DriverStatus FakeSetBreakOff(void*, DriverHandle) { return DriverOk; }

DriverStatus FakeGetDeviceInfo(void*, DriverHandle h, uint32_t* type, uint32_t* id, char* serial,
                               char* description) {
    Require(h == &HandleToken, "device information query on a handle the adapter never gave out");
    // Calls are numbered from 0, so DeviceInfoFailsFrom = 3 lets three calls succeed and fails
    // every later one.
    const int call = TheLog.DeviceInfoCalls++;
    if (Script.DeviceInfoFailsFrom >= 0 && call >= Script.DeviceInfoFailsFrom) {
        ++TheLog.DeviceInfoFailures;
        return DriverIoError;
    }
    *type = 5;
    *id = 0x04036001;
    // The driver fills a 16-byte serial and a 64-byte description.
    std::snprintf(serial, 16, "FZ000001");
    std::snprintf(description, 64, "FT232R USB UART");
    return DriverOk;
}

DriverStatus FakeClose(void*, DriverHandle) { return DriverOk; }

const DriverBackend FakeBackend = {
    .CreateDeviceList = FakeCreateDeviceList,
    .GetDeviceList = FakeGetDeviceList,
    .OpenEx = FakeOpenEx,
    .SetFlowControl = FakeSetFlowControl,
    .SetDataCharacteristics = FakeSetDataCharacteristics,
    .SetBaudRate = FakeSetBaudRate,
    .SetLatencyTimer = FakeSetLatencyTimer,
    .SetChars = FakeSetChars,
    .GetStatus = FakeGetStatus,
    .Read = FakeRead,
    .Write = FakeWrite,
    .SetBreakOn = FakeSetBreakOn,
    .SetBreakOff = FakeSetBreakOff,
    .GetDeviceInfo = FakeGetDeviceInfo,
    .Close = FakeClose,
};

uint32_t FakeTickCount(void*) {
    // With TickStep 1, a loop that polls the clock without sleeping still reaches its timeout;
    // with 0, only FakeSleep moves time.
    Elapsed += Script.TickStep;
    return FakeNow();
}

void FakeSleep(void*, uint32_t ms) {
    TheLog.Sleeps.push_back(ms);
    Elapsed += ms;
    // Only the first sleep after a write counts as the scan's pause; the arrivals it makes due are
    // queued by the next call that runs Release.
    if (Step == ScanStep::Written) Step = ScanStep::Paused;
}

void FakeRepaint(void*) {}
int FakeAskYesNo(void*, const char*, const char*) {
    Require(false, "the link asked a question");
    return AnswerNo;
}
void FakeShowError(void*, const char*, const char*) { Require(false, "the link showed an error box"); }
void FakeEndProgram(void*) { Require(false, "the link ended the program"); }
bool FakeProbeSerialPort(void*, unsigned) { return false; }

const HostServices FakeHost = {
    .TickCount = FakeTickCount,
    .SleepMs = FakeSleep,
    .RequestRepaint = FakeRepaint,
    .AskYesNo = FakeAskYesNo,
    .ShowError = FakeShowError,
    .EndProgram = FakeEndProgram,
    .ProbeSerialPort = FakeProbeSerialPort,
};
}  // namespace

// Reads LineScriptSize bytes without a length check, so the caller must have made sure of them.
LineScript ParseLineScript(const uint8_t* in) {
    LineScript s{};
    s.Echo = in[0] & 0x01;
    s.WriteFails = in[0] & 0x02;
    s.ClockNearWrap = in[0] & 0x04;
    s.TickStep = (in[0] & 0x08) ? 1 : 0;
    s.StatusFaults = in[0] & 0x10;
    s.ReadFaults = in[0] & 0x20;
    s.StaleFirstChunk = in[0] & 0x40;
    s.ChunkSeed = in[1];
    s.MaxChunk = in[2];
    s.MaxGapMs = in[3];
    s.EchoDelayMs = in[4] & 0x1F;
    s.EchoCut = in[5];
    // No input byte sets this field; a target that wants the query to fail must set it on the
    // returned script.
    s.DeviceInfoFailsFrom = -1;
    return s;
}

// Resets all the state of the previous run, so the same script and data replay the same line. Only
// the pointer to data is kept.
void StartLine(const LineScript& script, const uint8_t* data, size_t size) {
    Script = script;
    LineData = data;
    Chunks.clear();
    // Separate from FaultState, so the chunk layout does not depend on how many faults were drawn.
    uint32_t layout = 0x9E3779B9u ^ (uint32_t(script.ChunkSeed) * 0x01000193u) ^ 1u;
    for (size_t at = 0; at < size;) {
        // At least 1, so the loop always moves on: MaxChunk 3 gives 1 to 4 bytes, cut to what is
        // left of the input.
        const size_t length = std::min<size_t>(size - at, 1 + NextRandom(&layout) % (script.MaxChunk + 1u));
        const uint64_t gap = script.MaxGapMs ? NextRandom(&layout) % (script.MaxGapMs + 1u) : 0;
        Chunks.push_back(Chunk{at, length, gap});
        at += length;
    }
    NextChunk = 0;
    Anchored = false;
    NextChunkAt = 0;
    Echoes.clear();
    Queue.clear();
    Elapsed = 0;
    // Near the wrap the run crosses 2^32 ms within its first few hundred ms.
    ClockBase = script.ClockNearWrap ? 0xFFFFFFFFu - 150u : 1000u;
    FaultState = 0x2545F491u ^ (uint32_t(script.ChunkSeed) << 8) ^ 0x5Au;
    TheLog = LineLog{};
    Step = ScanStep::Idle;
    // NextChunk moves past the chunk queued here, so Release does not deliver it a second time.
    if (script.StaleFirstChunk && !Chunks.empty()) {
        const Chunk& c = Chunks[NextChunk++];
        for (size_t i = 0; i < c.Length; ++i) Queue.push_back(LineData[c.Begin + i]);
    }
    InstallDriver(&FakeBackend, nullptr);
    InstallHost(&FakeHost, nullptr);
}

const LineLog& Log() { return TheLog; }

// The cast drops the high bits, so the result wraps at 2^32 as a 32-bit tick count does; unsigned
// differences between two readings stay correct.
uint32_t FakeNow() { return uint32_t(ClockBase + Elapsed); }

size_t BytesQueued() {
    Release();
    return Queue.size();
}

void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}
