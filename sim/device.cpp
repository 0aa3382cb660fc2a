// The simulated devices' receive and transmit sides: frame assembly from the
// bytes on the line (probe or request, checked before anything is done),
// breaks, bridge forwarding, and the transmitter that sends queued replies
// back to back at the line rate.
#include <algorithm>

#include "sim/device_protocol.h"
#include "sim/world.h"

namespace sim {
namespace detail {

namespace {

Source SourceOf(int device) { return device == 0 ? Source::Device0 : Source::Device1; }

void BadFrame(DeviceRt& d) {
    ++d.State.BadFrames;
    d.Frame.clear();
    d.InNoise = true;
}

bool StartsFrame(uint8_t b) { return b == devproto::RequestStart || b == ProbeBytes[0]; }

// One byte into the frame being assembled; a complete frame is acted on.
void Assemble(int device, uint64_t at, uint8_t b) {
    DeviceRt& d = W().Devices[device];
    auto& f = d.Frame;
    if (f.empty()) {
        if (!StartsFrame(b)) {
            if (!d.InNoise) BadFrame(d);  // a run of stray bytes counts once
            return;
        }
        d.InNoise = false;
        f.push_back(b);
        return;
    }
    f.push_back(b);
    if (f[0] == ProbeBytes[0]) {
        if (b != ProbeBytes[f.size() - 1]) {
            BadFrame(d);
            if (StartsFrame(b)) {
                d.InNoise = false;
                f.push_back(b);
            }
            return;
        }
        if (f.size() == sizeof ProbeBytes) {
            f.clear();
            HandleProbe(device, at);
        }
        return;
    }
    if (f.size() < devproto::OffLength + 2) return;
    const uint32_t length = devproto::Le16(&f[devproto::OffLength]);
    if (length < devproto::Overhead || length > devproto::MaxFrame) {
        BadFrame(d);
        return;
    }
    if (f.size() < length) return;
    std::vector<uint8_t> frame;
    frame.swap(f);
    if (devproto::Crc16(frame.data(), uint32_t(frame.size())) != 0) {
        BadFrame(d);
        return;
    }
    HandleRequest(device, at, frame);
}

}  // namespace

void ReceiveByte(int device, uint64_t at, uint8_t b) {
    DeviceRt& d = W().Devices[device];
    if (!d.Exists || !d.State.Connected) return;
    if (d.Forwarding) {  // a bridge unit passes the byte on unread
        if (device == 0) ReceiveByte(1, at, b);
        return;
    }
    if (at - d.LastByteUs > FrameGapUs) {
        if (!d.Frame.empty()) BadFrame(d);  // a partial frame is given up
        d.InNoise = false;
    }
    d.LastByteUs = at;
    Assemble(device, at, b);
}

void ForgetRun(DeviceRt& d) {
    d.Staged.clear();
    d.State.StagedRecords = 0;
    d.LastStored.clear();
}

// Frame assembly starts over, a programming run is discarded, and a bridge
// unit stops forwarding (the downstream device sees the break too).
void SeeBreak(int device, uint64_t at) {
    DeviceRt& d = W().Devices[device];
    if (!d.Exists || !d.State.Connected) return;
    ++d.State.BreaksSeen;
    d.Frame.clear();
    d.InNoise = false;
    ForgetRun(d);
    if (d.Forwarding) {
        d.Forwarding = false;
        if (device == 0) {
            SeeBreak(1, at);
            SilenceDevice(1);
        }
    }
}

uint64_t NextMessageUs(int device) {
    const DeviceRt& d = W().Devices[device];
    if (d.Outbox.empty()) return NoTime;
    return std::max(d.Outbox.front().ReadyUs, d.TxFreeUs);
}

// The transmitter takes the next reply: its bytes reach the adapter one
// line-byte time apart (the bridge unit passes a downstream reply straight on).
void StartMessage(int device, uint64_t at) {
    World& w = W();
    DeviceRt& d = w.Devices[device];
    if (d.Outbox.empty()) return;
    Message m = std::move(d.Outbox.front());
    d.Outbox.erase(d.Outbox.begin());
    if (at > d.TxFreeUs || d.TxCount == 0) {
        d.TxAnchorUs = at;
        d.TxCount = 0;
    }
    for (uint8_t b : m.Bytes) {
        const uint64_t t = d.TxAnchorUs + ByteUs(++d.TxCount);
        ScheduleUpstream(t, b, SourceOf(device));
        d.TxFreeUs = t;
    }
    w.LineBytes += m.Bytes.size();
}

void SilenceDevice(int device) {
    DeviceRt& d = W().Devices[device];
    d.Outbox.clear();
    DropUpstreamFrom(SourceOf(device));
}

}  // namespace detail

using namespace detail;

namespace {
void PlugFresh(int device, const DeviceConfig& config) {
    DeviceRt& d = W().Devices[device];
    d = DeviceRt{};
    d.Exists = true;
    d.State.Config = config;
    d.State.Connected = true;
    d.State.SoftwareVersion = config.SoftwareVersion;
}
}  // namespace

int PlugDevice(const DeviceConfig& device) {
    auto lock = Guard();
    CatchUp();
    SilenceDevice(0);
    SilenceDevice(1);
    PlugFresh(0, device);
    W().Devices[1] = DeviceRt{};
    return 0;
}

void PlugBridgedDevices(const DeviceConfig& unit, const DeviceConfig& downstream) {
    auto lock = Guard();
    CatchUp();
    SilenceDevice(0);
    SilenceDevice(1);
    PlugFresh(0, unit);
    PlugFresh(1, downstream);
}

void UnplugDevices() {
    auto lock = Guard();
    CatchUp();
    for (int i = 0; i < 2; ++i) {
        SilenceDevice(i);
        DeviceRt& d = W().Devices[i];
        d.State.Connected = false;
        d.Frame.clear();
        d.InNoise = false;
        d.Forwarding = false;
        ForgetRun(d);
    }
}

void ReplugDevices() {
    auto lock = Guard();
    CatchUp();
    for (DeviceRt& d : W().Devices) {
        d.State.Connected = d.Exists;
        d.Frame.clear();
        d.InNoise = false;
        d.Forwarding = false;
        ForgetRun(d);
    }
}

DeviceState& Device(int which) { return W().Devices[which == 1 ? 1 : 0].State; }

void SetReplyFaultHook(ReplyFaultHook hook) {
    auto lock = Guard();
    W().FaultHook = std::move(hook);
}

void SetRequestHook(RequestHook hook) {
    auto lock = Guard();
    W().ReqHook = std::move(hook);
}

}  // namespace sim
