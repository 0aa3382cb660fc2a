// The serial line and the adapter's receive side: the program's bytes leave
// back to back at the line rate (echoed when the line echoes), the bytes that
// reach the adapter wait in the chip until the latency timer, the event
// character or a full USB packet hands them to the driver's receive queue.
// Also the device-only line for a real port (LineReceive and friends).
#include <algorithm>

#include "sim/world.h"

namespace sim {
namespace detail {

namespace {
uint64_t BytesPerSecond() {
    const uint32_t bps = W().Line.BytesPerSecond;
    return bps ? bps : 3840;
}
}  // namespace

uint64_t ByteUs(uint64_t count) { return count * 1000000 / BytesPerSecond(); }

// Bytes of one write go out after whatever is still on its way; the echo of
// each reaches the adapter when its stop bit has passed.
void SendHostBytes(uint64_t now, const uint8_t* bytes, uint32_t count) {
    World& w = W();
    if (w.HostTx.empty() && now >= w.HostFreeUs) {
        w.HostAnchorUs = now;
        w.HostCount = 0;
    }
    LineConfig& line = w.Line;
    const uint32_t echoed = !line.Echo ? 0 : line.EchoCutAfter ? std::min(line.EchoCutAfter, count) : count;
    // Line noise alters one byte of this write on its way, for both ends.
    const bool corrupt = line.CorruptWrites > 0 && count > 0;
    const uint32_t corruptAt = corrupt ? line.CorruptAt % count : 0;
    if (corrupt) --line.CorruptWrites;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = w.HostAnchorUs + ByteUs(++w.HostCount);
        const uint8_t onLine = corrupt && i == corruptAt ? uint8_t(bytes[i] ^ 0x10) : bytes[i];
        w.HostTx.emplace_back(at, onLine);
        w.HostFreeUs = at;
        if (i < echoed) {
            uint8_t echo = onLine;
            if (line.GarbleEcho && i + 1 == echoed) echo ^= 0x5A;
            ScheduleUpstream(at, echo, Source::Host);
        }
    }
    w.LineBytes += count;
}

// A write returns once no more than the chip's transmit buffer is left to send.
uint64_t HostWriteReturnUs(uint64_t now) {
    const auto& tx = W().HostTx;
    if (tx.size() <= ChipTxBuffer) return now;
    return std::max(now, tx[tx.size() - ChipTxBuffer - 1].first);
}

// A break or a pulled adapter: what has not left yet never arrives.
void CutHostTransmission(uint64_t now) {
    World& w = W();
    w.LineBytes -= std::min<uint64_t>(w.LineBytes, w.HostTx.size());
    w.HostTx.clear();
    w.HostFreeUs = now;
    for (auto it = w.Upstream.begin(); it != w.Upstream.end();)
        it = (it->first > now && it->second.From == Source::Host) ? w.Upstream.erase(it) : std::next(it);
}

void ScheduleUpstream(uint64_t at, uint8_t byte, Source from) {
    W().Upstream.emplace(at, UpByte{byte, from});
}

void DropUpstreamFrom(Source from) {
    auto& up = W().Upstream;
    for (auto it = up.begin(); it != up.end();) it = it->second.From == from ? up.erase(it) : std::next(it);
}

// A byte at the adapter's receive pin.
void ArriveUpstream(uint64_t at, const UpByte& b) {
    World& w = W();
    if (w.LineMode) {
        w.LineOut.emplace_back(at, b.Byte);
        return;
    }
    if (!w.Adapter.Present) return;
    if (w.ChipPending.empty()) {
        const uint64_t latencyMs = std::max<uint8_t>(w.Settings.LatencyMs, 1);
        w.LatencyDeadlineUs = at + latencyMs * 1000;
    }
    w.ChipPending.push_back(b.Byte);
    const bool eventChar = w.Settings.EventCharEnabled && b.Byte == w.Settings.EventChar;
    if (eventChar || w.ChipPending.size() >= UsbPacketData) FlushChip();
}

// The chip sends what it holds to the host: it is now in the receive queue.
void FlushChip() {
    World& w = W();
    w.RxQueue.insert(w.RxQueue.end(), w.ChipPending.begin(), w.ChipPending.end());
    w.ChipPending.clear();
    w.LatencyDeadlineUs = NoTime;
}

void ClearAdapterBuffers() {
    World& w = W();
    w.ChipPending.clear();
    w.LatencyDeadlineUs = NoTime;
    w.RxQueue.clear();
}

}  // namespace detail

using namespace detail;

LineConfig& Line() { return W().Line; }

void InjectNoise(const std::vector<uint8_t>& bytes) {
    auto lock = Guard();
    CatchUp();
    const uint64_t now = CurrentUs();
    for (uint8_t b : bytes) ScheduleUpstream(now, b, Source::Noise);
    W().LineBytes += bytes.size();
    CatchUp();  // they are at the adapter now
}

const std::vector<WriteSeen>& Writes() { return W().Writes; }

uint64_t LineBusyUs() {
    auto lock = Guard();
    return ByteUs(W().LineBytes);
}

uint64_t DeviceBusyUs() {
    auto lock = Guard();
    return W().DeviceBusyUs;
}

// ---- The device alone on a real port --------------------------------------

void LineReceive(const uint8_t* bytes, uint32_t count) {
    auto lock = Guard();
    World& w = W();
    w.LineMode = true;
    CatchUp();
    const uint64_t now = CurrentUs();
    const LineConfig& line = w.Line;
    const uint32_t echoed = !line.Echo ? 0 : line.EchoCutAfter ? std::min(line.EchoCutAfter, count) : count;
    AsOneEvent([&] {
        for (uint32_t i = 0; i < count; ++i) {
            if (i < echoed) {
                uint8_t echo = bytes[i];
                if (line.GarbleEcho && i + 1 == echoed) echo ^= 0x5A;
                ScheduleUpstream(now, echo, Source::Host);
            }
            ReceiveByte(0, now, bytes[i]);
        }
    });
    w.LineBytes += count;
}

uint32_t LineTransmit(uint8_t* out, uint32_t room) {
    auto lock = Guard();
    World& w = W();
    w.LineMode = true;
    CatchUp();
    uint32_t n = 0;
    while (n < room && !w.LineOut.empty()) {
        out[n++] = w.LineOut.front().second;
        w.LineOut.pop_front();
    }
    return n;
}

void LineBreak() {
    auto lock = Guard();
    World& w = W();
    w.LineMode = true;
    CatchUp();
    AsOneEvent([] { SeeBreak(0, CurrentUs()); });
}

uint64_t NextTransmitUs() {
    auto lock = Guard();
    World& w = W();
    w.LineMode = true;
    CatchUp();
    if (!w.LineOut.empty()) return w.LineOut.front().first;
    uint64_t next = w.Upstream.empty() ? NoTime : w.Upstream.begin()->first;
    for (int d = 0; d < 2; ++d) {
        const uint64_t start = NextMessageUs(d);
        if (start != NoTime) next = std::min(next, start + ByteUs(1));
    }
    return next;
}

}  // namespace sim
