// What a simulated device does with a checked probe or request: the probe
// reply, the identity, the bridge, the records of a programming run and the
// final record that commits it, each answered in the reply frame format
// after its processing time, shaped by the test's fault hook.
#include <algorithm>

#include "driver/scramble.h"
#include "sim/device_protocol.h"
#include "sim/world.h"

namespace sim {
namespace detail {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t ProbeCommand = 0x3A;

// The reply frame as it travels: start, command, length, scrambled payload,
// CRC-16 over all of it, low byte first.
Bytes ReplyFrame(uint8_t command, Bytes payload, const ReplyFault& fault) {
    if (fault.Kind == ReplyFault::OtherCommand) command = uint8_t(command + 1);
    if (fault.Kind == ReplyFault::WrongCode && payload.size() >= 2) payload[1] = fault.Code;
    Bytes f{devproto::ReplyStart, command, uint8_t(payload.size())};
    if (fault.Kind == ReplyFault::WrongLength) f[2] = uint8_t(payload.size() + 1);
    for (uint8_t p : payload) f.push_back(uint8_t(uint8_t(p ^ command) - ReplyScrambleAddend));
    uint16_t crc = devproto::Crc16(f.data(), uint32_t(f.size()));
    if (fault.Kind == ReplyFault::BadCrc) crc ^= 0xFFFF;
    f.push_back(uint8_t(crc));
    f.push_back(uint8_t(crc >> 8));
    return f;
}

// Asks the test's hook how this reply is to go wrong.
ReplyFault FaultFor(const RequestInfo& info) {
    World& w = W();
    if (!w.FaultHook) return ReplyFault{};
    ReplyFaultHook hook = w.FaultHook;  // the hook may replace itself
    return hook(info);
}

void CallRequestHook(const RequestInfo& info) {
    World& w = W();
    if (!w.ReqHook) return;
    RequestHook hook = w.ReqHook;
    hook(info);
}

// The device works for processingUs (after whatever it was still doing);
// then the reply waits for the transmitter.
uint64_t Process(DeviceRt& d, uint64_t at, uint64_t processingUs) {
    const uint64_t ready = std::max(at, d.BusyUntilUs) + processingUs;
    d.BusyUntilUs = ready;
    W().DeviceBusyUs += processingUs;
    return ready;
}

void Queue(DeviceRt& d, uint64_t readyUs, Bytes bytes) {
    auto it = std::upper_bound(d.Outbox.begin(), d.Outbox.end(), readyUs,
                               [](uint64_t t, const Message& m) { return t < m.ReadyUs; });
    d.Outbox.insert(it, Message{readyUs, std::move(bytes)});
}

// Drop, Late, Duplicate, NoiseBefore and LoseByte act on the frame as it travels.
void Send(DeviceRt& d, uint64_t readyUs, const ReplyFault& fault, Bytes frame) {
    if (!d.State.Connected) return;  // pulled by a hook
    if (fault.Kind == ReplyFault::Drop) return;
    if (fault.Kind == ReplyFault::Late) readyUs += uint64_t(fault.DelayMs) * 1000;
    if (fault.Kind == ReplyFault::NoiseBefore) frame.insert(frame.begin(), fault.Noise.begin(), fault.Noise.end());
    if (fault.Kind == ReplyFault::LoseByte && !frame.empty())
        frame.erase(frame.begin() + std::ptrdiff_t(fault.Position % frame.size()));
    if (fault.Kind == ReplyFault::Duplicate) Queue(d, readyUs, frame);
    Queue(d, readyUs, std::move(frame));
}

void Reply(int device, uint64_t at, uint64_t processingUs, const RequestInfo& info, uint8_t command,
           const Bytes& payload) {
    DeviceRt& d = W().Devices[device];
    const uint64_t ready = Process(d, at, processingUs);
    const ReplyFault fault = FaultFor(info);
    Send(d, ready, fault, ReplyFrame(command, payload, fault));
}

void PutLe16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

Bytes IdentityPayload(const DeviceState& s) {
    Bytes p{'R', devproto::CodeIdentity};
    const std::pair<uint8_t, uint16_t> words[] = {{'H', s.Config.HardwareId},
                                                  {'B', s.Config.BootloaderId},
                                                  {'S', s.SoftwareVersion},
                                                  {'N', s.Config.Number1},
                                                  {'M', s.Config.Number2}};
    for (const auto& [tag, value] : words) {
        p.push_back(tag);
        PutLe16(p, value);
    }
    if (s.Config.IdentityPayloadBytes < p.size()) p.resize(s.Config.IdentityPayloadBytes);
    return p;
}

Bytes Refusal(DeviceRt& d, uint8_t code, uint8_t reason) {
    ++d.State.Refusals;
    return Bytes{'R', code, reason};
}

// A record of a programming run: sequence 0 starts a run, the next number in
// order is stored, the record stored last may come again (its reply was
// lost) and is acknowledged without being stored twice.
void HandleRecord(int device, uint64_t at, const RequestInfo& info, const Bytes& frame) {
    DeviceRt& d = W().Devices[device];
    const DeviceConfig& c = d.State.Config;
    const uint8_t command = frame[devproto::OffCommand];
    const uint16_t seq = info.Sequence;
    const uint8_t code = command == devproto::CmdVerify ? devproto::CodeVerified : devproto::CodeWritten;
    Bytes ack{'R', code};
    PutLe16(ack, seq);
    if (!d.Staged.empty() && seq + 1u == d.Staged.size() && frame == d.LastStored) {
        Reply(device, at, c.RequestUs, info, command, ack);
        return;
    }
    if (seq == 0) ForgetRun(d);
    if (seq != d.Staged.size()) {
        Reply(device, at, c.RequestUs, info, command,
              Refusal(d, devproto::CodeRefused, devproto::ReasonOutOfOrder));
        return;
    }
    const uint64_t work = command == devproto::CmdErase
                              ? uint64_t(c.SlowRecordMs) * 1000
                              : uint64_t(c.RecordWriteUs) + 10 * uint64_t(frame.size());
    // A flash that does not take this record: the write is tried, every time.
    if (c.RefusedRecord >= 0 && seq == uint32_t(c.RefusedRecord)) {
        Reply(device, at, work, info, command, Refusal(d, devproto::CodeRefused, devproto::ReasonFlash));
        return;
    }
    d.Staged.emplace_back(frame.begin() + devproto::OffBody, frame.end() - 2);
    d.State.StagedRecords = uint32_t(d.Staged.size());
    d.LastStored = frame;
    d.LastCommitted.clear();
    Reply(device, at, work, info, command, ack);
}

// The final record commits the staged run only when it is complete, in
// order, undamaged and for this device.
void HandleFinal(int device, uint64_t at, const RequestInfo& info, const Bytes& frame) {
    DeviceRt& d = W().Devices[device];
    DeviceState& s = d.State;
    const uint8_t command = devproto::CmdFinal;
    const uint64_t work = uint64_t(s.Config.FinalRecordMs) * 1000;
    Bytes done{'R', devproto::CodeCommitted};
    if (!d.LastCommitted.empty() && frame == d.LastCommitted) {  // its reply was lost
        PutLe16(done, s.SoftwareVersion);
        Reply(device, at, s.Config.RequestUs, info, command, done);
        return;
    }
    devproto::FinalBody body{};
    const uint8_t* p = frame.data() + devproto::OffBody;
    const uint32_t n = uint32_t(frame.size() - devproto::Overhead);
    uint8_t reason = 0;
    if (!devproto::UnpackFinalBody(p, n, &body)) reason = devproto::ReasonCount;
    else if (body.HardwareId != s.Config.HardwareId || body.BootloaderId != s.Config.BootloaderId)
        reason = devproto::ReasonWrongDevice;
    else if (body.RecordCount != d.Staged.size()) reason = devproto::ReasonCount;
    else {
        uint32_t digest = 0;
        for (const Bytes& r : d.Staged) digest = devproto::Crc32(r.data(), uint32_t(r.size()), digest);
        if (digest != body.Digest) reason = devproto::ReasonDigest;
    }
    if (reason) {
        Reply(device, at, work, info, command, Refusal(d, devproto::CodeRefusedFinal, reason));
        return;
    }
    s.SoftwareVersion = body.SoftwareVersion;
    s.Committed = std::move(d.Staged);
    ++s.Commits;
    ForgetRun(d);
    d.LastCommitted = frame;
    PutLe16(done, s.SoftwareVersion);
    Reply(device, at, work, info, command, done);
}

}  // namespace

void HandleProbe(int device, uint64_t at) {
    DeviceRt& d = W().Devices[device];
    DeviceState& s = d.State;
    ++s.ProbesSeen;
    const RequestInfo info{device, ProbeCommand, 0, uint32_t(sizeof ProbeBytes), d.ProbeRepeat++, at / 1000, true};
    CallRequestHook(info);
    if (!s.Connected) return;
    const uint32_t every = s.Config.ProbeAnswerEvery;
    if (every == 0 || s.ProbesSeen % every != 0) return;
    const uint64_t ready = Process(d, at, s.Config.ProbeReplyUs);
    const ReplyFault fault = FaultFor(info);
    Bytes reply(std::begin(devproto::ProbeReply), std::end(devproto::ProbeReply));
    if (fault.Kind == ReplyFault::OtherCommand) reply[1] = uint8_t(ProbeCommand + 1);
    if (fault.Kind != ReplyFault::Drop && s.Connected) ++s.ProbesAnswered;
    Send(d, ready, fault, std::move(reply));
}

void HandleRequest(int device, uint64_t at, const std::vector<uint8_t>& frame) {
    DeviceRt& d = W().Devices[device];
    DeviceState& s = d.State;
    ++s.RequestsSeen;
    if (frame == d.LastRequest) ++d.RequestRepeat;
    else {
        d.RequestRepeat = 0;
        d.LastRequest = frame;
    }
    d.ProbeRepeat = 0;
    const uint8_t command = frame[devproto::OffCommand];
    const RequestInfo info{device, command, devproto::Le16(&frame[devproto::OffSequence]),
                           uint32_t(frame.size()), d.RequestRepeat, at / 1000};
    CallRequestHook(info);
    if (!s.Connected || !s.Config.AnswersRequests) return;
    switch (command) {
        case devproto::CmdIdentity:
            Reply(device, at, s.Config.RequestUs, info, command, IdentityPayload(s));
            break;
        case devproto::CmdBridge:
            if (!s.Config.BridgeUnit) break;  // an ordinary device keeps quiet
            Reply(device, at, s.Config.RequestUs, info, command, Bytes{'R', devproto::CodeBridge});
            d.Forwarding = s.Connected;
            break;
        case devproto::CmdWrite:
        case devproto::CmdErase:
        case devproto::CmdVerify: HandleRecord(device, at, info, frame); break;
        case devproto::CmdFinal: HandleFinal(device, at, info, frame); break;
        default: break;  // unknown commands go unanswered
    }
}

}  // namespace detail
}  // namespace sim
