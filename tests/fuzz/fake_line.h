// A scripted adapter and clock for the link fuzz targets: the device side's
// bytes come from the fuzz input in chunks on a fake clock, writes may come
// back as an echo, and the adapter may fail status queries and reads. It
// records what the link read, for the targets' checks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes at the front of every input that shape the line (see ParseLineScript).
constexpr size_t LineScriptSize = 6;

struct LineScript {
    bool Echo;               // every written byte comes back, after EchoDelayMs
    bool WriteFails;         // the write reports failure and sends nothing
    bool ClockNearWrap;      // the tick count wraps during the run
    uint32_t TickStep;       // ms the clock moves on each tick-count query (0 or 1)
    bool StatusFaults;       // about one status query in eight fails
    bool ReadFaults;         // about one read in eight fails; reads may come short
    bool StaleFirstChunk;    // the first chunk already waits before the first write
    uint8_t ChunkSeed;       // drives chunk sizes, gaps and the faults
    uint8_t MaxChunk;        // chunks of 1 to MaxChunk + 1 bytes
    uint8_t MaxGapMs;        // 0 to MaxGapMs before each chunk, from the first write on
    uint32_t EchoDelayMs;    // 0 to 31
    uint32_t EchoCut;        // bytes missing at the end of each echo
    int DeviceInfoFailsFrom; // the device-information query fails from this call on; -1 never
};

// The first LineScriptSize bytes of `in`, decoded.
LineScript ParseLineScript(const uint8_t* in);

// One scan as the probe code takes it: the first status query after a write
// and the pause behind it, and the read that query leads to (if any).
struct ScanRecord {
    std::vector<uint8_t> Bytes;  // what that read delivered; empty when nothing was read
    int Replies;                 // 0xAC 0x3A pairs in Bytes
};

// What the link did with the line, for the oracles.
struct LineLog {
    std::vector<uint8_t> Delivered;  // every byte that any read delivered, in order
    size_t DeliveredAtLastWrite;     // Delivered.size() when the last write was made
    uint32_t LastWriteTime;
    int Writes;
    int FailedWrites;
    bool EchoTailRead;               // the last byte of the last write's echo was read
    uint32_t EchoTailReadTime;
    uint32_t MaxReadWanted;
    int InjectedFaults;              // failed status queries and reads so far
    int DeviceInfoCalls;
    int DeviceInfoFailures;
    std::vector<ScanRecord> Scans;
    std::vector<uint32_t> Sleeps;    // every sleep, in ms
};

// Installs the fake adapter and the fake clock as the driver backend and the
// host services, and loads the device side's bytes. Call before OpenAdapter.
void StartLine(const LineScript& script, const uint8_t* data, size_t size);
const LineLog& Log();
uint32_t FakeNow();
// Bytes waiting in the receive queue now (arrivals due by now included).
size_t BytesQueued();

// Aborts with a message when `ok` is false: the fuzzer reports it as a crash.
void Require(bool ok, const char* what);
