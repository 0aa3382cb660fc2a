// Writes the fuzz targets' seed inputs: a few lines, replies and images in the
// shapes the targets decode, so that every run starts from the interesting
// paths. Built on request only; its output in tests/fuzz/corpus/ is committed:
//   cmake --build build-fuzz --target zepran-make-fuzz-seeds
//   build-fuzz/tests/fuzz/zepran-make-fuzz-seeds tests/fuzz/corpus
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "link/exchange.h"
#include "driver/scramble.h"

namespace {
using Bytes = std::vector<uint8_t>;
std::filesystem::path Root;

void Write(const char* target, const char* name, const Bytes& bytes) {
    const std::filesystem::path dir = Root / target;
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The line header: flags (1 echo, 2 write fails, 4 clock near wrap, 8 tick
// step, 0x10 status faults, 0x20 read faults, 0x40 stale first chunk), chunk
// seed, largest chunk - 1, largest gap, echo delay, echo cut.
Bytes Line(uint8_t flags, uint8_t seed, uint8_t maxChunk, uint8_t maxGap, uint8_t echoDelay = 2,
           uint8_t echoCut = 0) {
    return {flags, seed, maxChunk, maxGap, echoDelay, echoCut};
}

// A reply frame as it travels: start byte, command, length, scrambled payload, CRC.
Bytes Reply(uint8_t command, const Bytes& plain, uint8_t start = ReplyStartByte) {
    Bytes f{start, command, uint8_t(plain.size())};
    for (uint8_t b : plain) f.push_back(uint8_t(uint8_t(b ^ command) - ReplyScrambleAddend));
    const uint16_t crc = FrameCrc16(f.data(), uint32_t(f.size()));
    f.push_back(uint8_t(crc));
    f.push_back(uint8_t(crc >> 8));
    return f;
}

Bytes Request(uint8_t command, size_t length) {
    Bytes r{0x55, command, uint8_t(length)};
    // No 0xAC or 0xAD inside, so an echo taken as reply bytes is skipped.
    for (size_t i = 3; i < length; ++i) {
        const uint8_t b = uint8_t(i * 29 + 7);
        r.push_back(b == ProbeReplyStartByte || b == ReplyStartByte ? 0 : b);
    }
    r.resize(length);
    return r;
}

// Mode byte: bit 0 echo-less, bits 1-3 the timeout (6 = 1500 ms, 7 = 4000 ms).
uint8_t Mode(bool echoLess, uint8_t timeout) { return uint8_t((echoLess ? 1 : 0) | timeout << 1); }

void ExchangeSeeds() {
    const Bytes req = Request(0x49, 40);
    const Bytes r1 = Reply(0x49, {'R', '1', 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0});
    const Bytes head = {Mode(false, 6), 40 - 1};
    const Bytes headNoEcho = {Mode(true, 6), 40 - 1};
    Write("exchange", "bare-reply-frame", r1);
    Write("exchange", "echo-then-reply", Line(0x09, 1, 7, 3) + head + req + r1);
    Write("exchange", "echo-less-line", Line(0x08, 2, 15, 2) + headNoEcho + req + r1);
    Write("exchange", "echo-less-mode-on-echoing-line", Line(0x09, 3, 3, 1, 0) + headNoEcho + req + r1);
    Bytes startInEcho = req;
    startInEcho[20] = ReplyStartByte;
    Write("exchange", "echo-less-mode-start-byte-in-echo",
          Line(0x09, 3, 3, 1, 0) + headNoEcho + startInEcho + r1);
    Write("exchange", "stray-bytes-before-reply",
          Line(0x01, 4, 2, 4) + head + req + Bytes{0x12, 0x55, 0x00} + r1);
    Write("exchange", "other-command-then-good-reply",
          Line(0x09, 5, 31, 0) + head + req + Reply(0x4A, {'R', '8'}) + r1);
    Bytes bad = r1;
    bad[5] ^= 0x40;
    Write("exchange", "bad-crc", Line(0x09, 6, 63, 1) + head + req + bad);
    Write("exchange", "probe-start", Line(0x01, 7, 5, 2) + head + req + Reply(0x49, {'R', '8'}, 0xAC));
    Write("exchange", "empty-payload", Line(0x08, 8, 0, 1) + Bytes{Mode(true, 3), 40 - 1} + req +
                                           Reply(0x49, {}));
    Write("exchange", "long-request", Line(0x01, 9, 127, 0) + Bytes{Mode(false, 7), 0x80} +
                                          Request(0x21, 64) + Reply(0x21, {'R', '8'}));
    Write("exchange", "no-echo", Line(0x08, 10, 7, 9) + Bytes{Mode(false, 4), 40 - 1} + req);
    Write("exchange", "cut-echo-and-faults",
          Line(0x3D, 11, 9, 3, 5, 3) + head + req + Bytes{0x49, 0xAD} + r1);
    Write("exchange", "write-fails", Line(0x0A, 12, 4, 2) + head + req + req + r1);
}

// Probe header: operations (1 ProbeDevice, 2 AwaitDevice, 4 SearchDevice,
// 8 WaitForDisconnect; bits 4-5 the search's windows + 1), the device-
// information call from which the adapter is gone (0xFF never), the spinner.
Bytes Probe(uint8_t ops, uint8_t goneFrom = 0xFF, uint8_t spinner = 0) { return {ops, goneFrom, spinner}; }

Bytes Replies(int count, const Bytes& gap) {
    Bytes out;
    for (int i = 0; i < count; ++i) out = out + Bytes{0xAC, 0x3A, 0x01, 0x64} + gap;
    return out;
}

void ProbeSeeds() {
    Write("probe", "answered-probe", Line(0x01, 1, 7, 0) + Probe(0x01) + Replies(1, {}));
    Write("probe", "detected-at-once", Line(0x01, 2, 255, 0) + Probe(0x02) + Replies(4, {}));
    Write("probe", "detected-over-turns", Line(0x09, 2, 3, 7) + Probe(0x02) + Replies(8, {0x00, 0x00}));
    Write("probe", "two-replies-one-read", Line(0x00, 3, 15, 0) + Probe(0x03) + Replies(2, {}) +
                                               Replies(4, {0x00}));
    Write("probe", "lone-start-byte", Line(0x01, 4, 4, 6) + Probe(0x02) + Bytes{0x35, 0x3A, 0xAC} +
                                          Bytes{0x3A, 0xAC});
    Write("probe", "silent-window", Line(0x01, 5, 7, 0, 1) + Probe(0x02, 0xFF, 3));
    Write("probe", "adapter-gone", Line(0x09, 6, 7, 50) + Probe(0x26, 3, 1) + Replies(2, {0x11}));
    Write("probe", "search-two-windows", Line(0x01, 7, 3, 200) + Probe(0x34, 0xFF, 2) +
                                             Replies(6, {0x20, 0x21}));
    Write("probe", "disconnect-wait", Line(0x09, 8, 3, 30) + Probe(0x08) + Replies(5, {0x00, 0x00}));
    Write("probe", "all-with-faults", Line(0x3D, 9, 11, 9, 3, 1) + Probe(0x1F, 40) +
                                          Replies(12, {0xAC}));
}

Bytes Header(uint8_t marker = 0x01) {
    return {marker, 0, 0, 0, 0, 0, 0x34, 0x12, 0x02, 0x01, 0xED, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF};
}

// A record: type in the low four bits, 12-bit length, payload.
Bytes Record(uint8_t type, uint32_t length) {
    Bytes r{uint8_t(type | ((length >> 8) << 4)), uint8_t(length)};
    for (uint32_t i = 0; i < length; ++i) r.push_back(uint8_t(i * 13 + type));
    return r;
}

void ImageSeeds() {
    Write("image", "end-only", Header() + Bytes{0x00});
    const Bytes mixed = Header() + Record(1, 10) + Record(2, 5) + Record(7, 0) + Bytes{0x9F, 0xFF} +
                        Record(5, 1) + Record(4, 0) + Record(3, 4) + Bytes{0x00};
    Write("image", "every-type", mixed);
    Write("image", "long-record", Header() + Record(1, 2078) + Record(2, 170) + Record(3, 170) +
                                      Bytes{0x00, 0x5A});
    Bytes cut = mixed;
    cut.resize(cut.size() - 4);
    Write("image", "record-past-end", cut);
    Write("image", "no-end-record", Header(0xFE) + Record(1, 8) + Record(3, 2));
    Write("image", "shorter-than-header", Bytes{0x01, 0, 0, 0, 0, 0, 0x34, 0x12, 0x02});
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    Root = argv[1];
    ExchangeSeeds();
    ProbeSeeds();
    ImageSeeds();
    return 0;
}
