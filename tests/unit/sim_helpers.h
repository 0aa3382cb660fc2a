// Helpers of the simulator's own tests: the adapter driven through the driver
// operations directly, requests in the device's layout, and the device's
// reply frames read back off the line.
#pragma once
#include <cstdint>
#include <vector>

#include "fixture.h"
#include "driver/driver.h"
#include "link/exchange.h"
#include "driver/scramble.h"
#include "sim/device_protocol.h"
#include "sim/sim.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t ProbeRequest[5] = {0x35, 0x3A, 0xF0, 0x01, 0x64};

// Line time of n bytes at 3840 bytes a second, in microseconds.
constexpr uint64_t WireUs(uint64_t n) { return n * 1000000 / 3840; }

inline Bytes Request(uint8_t command, uint16_t sequence, const Bytes& body) {
    Bytes frame(body.size() + devproto::Overhead);
    devproto::BuildRequest(frame.data(), command, sequence, body.data(), uint32_t(body.size()));
    return frame;
}

// A record body that differs with its sequence number and variant.
inline Bytes RecordBody(uint16_t sequence, uint32_t length = 24, uint8_t variant = 0) {
    Bytes body(length);
    for (uint32_t i = 0; i < length; ++i) body[i] = uint8_t(i * 11 + sequence * 29 + variant * 101 + 1);
    return body;
}

inline Bytes FinalRequest(const devproto::FinalBody& final, uint16_t sequence) {
    Bytes body(devproto::FinalBodySize);
    devproto::PackFinalBody(final, body.data());
    return Request(devproto::CmdFinal, sequence, body);
}

// A reply frame split into what the program reads from it.
struct Reply {
    uint8_t Command = 0;
    Bytes Payload;  // descrambled
    int Check = -1; // the program's frame check
};

// The device's frames in a stream of received bytes (no echo on the line):
// reply frames from 0xAD by their length byte, probe replies as four bytes.
inline std::vector<Bytes> SplitFrames(const Bytes& in) {
    std::vector<Bytes> out;
    size_t i = 0;
    while (i < in.size()) {
        size_t n = 1;
        if (in[i] == 0xAD && i + 2 < in.size()) n = size_t(in[i + 2]) + 5;
        else if (in[i] == 0xAC) n = 4;
        n = std::min(n, in.size() - i);
        out.emplace_back(in.begin() + long(i), in.begin() + long(i + n));
        i += n;
    }
    return out;
}

inline Reply Decode(const Bytes& frame) {
    Reply r;
    r.Check = int(CheckReplyFrame(frame.data(), uint32_t(frame.size())));
    if (frame.size() < 5) return r;
    r.Command = frame[1];
    for (size_t k = 3; k + 2 < frame.size(); ++k)
        r.Payload.push_back(uint8_t(uint8_t(frame[k] + ReplyScrambleAddend) ^ frame[1]));
    return r;
}

struct SimLineTest : SimFixture {
    DriverHandle h = nullptr;

    // Opens the adapter; with `setUp` the latency timer and event character
    // are set as the program sets them.
    void Open(bool setUp = true) {
        uint32_t count = 0;
        ASSERT_EQ(DrvCreateDeviceList(&count), DriverOk);
        ASSERT_EQ(DrvOpenEx("FT232R USB UART", OpenByDescription, &h), DriverOk);
        if (setUp) {
            ASSERT_EQ(DrvSetLatencyTimer(h, 4), DriverOk);
            ASSERT_EQ(DrvSetChars(h, 13, 1, 0, 0), DriverOk);
        }
    }
    DriverStatus Send(const Bytes& bytes) {
        uint32_t written = 0;
        return DrvWrite(h, bytes.data(), uint32_t(bytes.size()), &written);
    }
    DriverStatus SendProbe() { return Send(Bytes(ProbeRequest, ProbeRequest + 5)); }
    uint32_t Waiting() {
        uint32_t rx = 0, tx = 0, ev = 0;
        DrvGetStatus(h, &rx, &tx, &ev);
        return rx;
    }
    // Everything the receive queue holds now.
    Bytes Take() {
        const uint32_t n = Waiting();
        Bytes out(n);
        uint32_t got = 0;
        if (n) DrvRead(h, out.data(), n, &got);
        out.resize(got);
        return out;
    }
    // What arrives within the next `ms`.
    Bytes TakeWithin(uint64_t ms) {
        sim::AdvanceMs(ms);
        return Take();
    }
    // The device's frames arriving within `ms` (line without echo).
    std::vector<Reply> RepliesWithin(uint64_t ms) {
        std::vector<Reply> out;
        for (const Bytes& f : SplitFrames(TakeWithin(ms))) out.push_back(Decode(f));
        return out;
    }
    // Microseconds from now until the receive queue holds at least n bytes,
    // polled in steps of `stepUs` (0 when already there).
    uint64_t UsUntilWaiting(uint32_t n, uint64_t limitUs, uint64_t stepUs = 50) {
        const uint64_t start = sim::NowUs();
        while (Waiting() < n) {
            if (sim::NowUs() - start > limitUs) return UINT64_MAX;
            sim::AdvanceUs(stepUs);
        }
        return sim::NowUs() - start;
    }
};

}  // namespace simtest
