// The frame exchange: Transact with its echo and reply phases, the receive
// drain, the reply check and the frame CRC.
#include "link/exchange.h"

#include <algorithm>
#include <cstring>

#include "link/adapter.h"
#include "link/link_state.h"
#include "driver/driver.h"
#include "driver/scramble.h"
#include "link/pause.h"
#include "host/host.h"

namespace {
constexpr uint32_t DrainChunk = 260;

// Bytes waiting in the adapter's receive queue; a failed query counts as none.
uint32_t BytesWaiting() {
    uint32_t rx = 0, tx = 0, events = 0;
    if (DrvGetStatus(Link.AdapterHandle, &rx, &tx, &events) != DriverOk) {
        Link.DriverCallFailed = true;
        return 0;
    }
    return rx;
}

// Reads and discards everything waiting, in chunks of at most `chunk` bytes.
void DrainInto(uint8_t* scratch, uint32_t chunk) {
    if (!Link.AdapterHandle) return;  // nothing to drain without an adapter
    for (;;) {
        const uint32_t waiting = BytesWaiting();
        if (waiting == 0) return;
        uint32_t got = 0;
        if (DrvRead(Link.AdapterHandle, scratch, std::min(waiting, chunk), &got) != DriverOk || got == 0)
            return;
    }
}

// One byte from the receive queue, if one is waiting and the read delivers it.
bool ReadOneByte(uint8_t* byte) {
    if (BytesWaiting() == 0) return false;
    uint32_t got = 0;
    if (DrvRead(Link.AdapterHandle, byte, 1, &got) != DriverOk) {
        Link.DriverCallFailed = true;
        return false;
    }
    return got == 1;
}

// Why an exchange that saw its echo (or awaited none) got no acceptable
// reply: a frame to this request that failed its length or CRC, or nothing.
Cause UnacceptedReplyCause() {
    if (Link.RxCount >= 3 && Link.RxBuffer[0] == ReplyStartByte && Link.RxBuffer[1] == Link.TxFrame[1])
        return Cause::FrameCheck;
    return Cause::NoReply;
}

void TellUnanswered(uint32_t waitedMs, Cause why) {
    AttemptEvent e{};
    e.Kind = AttemptEventKind::TryUnanswered;
    e.Wait = {waitedMs, why};
    Tell(e);
}

void Descramble() {
    const uint8_t command = Link.RxBuffer[1];
    for (uint32_t i = 3; i < Link.RxCount; ++i)
        Link.RxBuffer[i] = uint8_t(uint8_t(Link.RxBuffer[i] + ReplyScrambleAddend) ^ command);
}
}  // namespace

uint16_t FrameCrc16(const uint8_t* bytes, uint32_t count) {
    uint16_t crc = 0x7777;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t a = uint16_t((bytes[i] ^ crc) & 0xFF);
        a = uint16_t(a ^ ((a << 4) & 0xFF));
        crc = uint16_t(((a << 8) | (crc >> 8)) ^ (a >> 4) ^ (a << 3));
    }
    return crc;
}

ReplyFrameCheck CheckReplyFrame(const uint8_t* frame, uint32_t count) {
    if (count < 5) return ReplyFrameCheck::FrameTooShort;
    if (frame[0] != ReplyStartByte) return ReplyFrameCheck::FrameWrongStart;
    if (count != uint32_t(frame[2]) + 5) return ReplyFrameCheck::FrameWrongLength;
    if (FrameCrc16(frame, count) != 0) return ReplyFrameCheck::FrameBadCrc;
    return ReplyFrameCheck::FrameValid;
}

void DrainReceive() {
    uint8_t scratch[DrainChunk];
    DrainInto(scratch, DrainChunk);
}

TransactResult Transact(uint32_t timeoutMs) {
    TransactResult result = TransactResult::NoEcho;
    // Without an adapter there is nothing to exchange; the line stays as it is
    // and the caller sees no echo, as it would on a dead line.
    if (!Link.AdapterHandle || Link.TxLength == 0 || Link.TxLength > FrameBufferSize) {
        Link.RxCount = 0;
        Link.TransactCause = Link.AdapterHandle ? Cause::NoEcho : Cause::AdapterGone;
        TellUnanswered(0, Link.TransactCause);
        Pause(SleepReason::NoAdapterRest, ExchangeGapMs);
        return result;
    }

    DrainInto(Link.DrainScratch, FrameBufferSize);

    Link.DriverCallFailed = false;
    uint32_t written = 0;
    if (DrvWrite(Link.AdapterHandle, Link.TxFrame, Link.TxLength, &written) != DriverOk) {
        ++Link.LinkFault;
        Link.DriverCallFailed = true;
    }

    Link.RxCount = 0;
    const uint32_t echoStart = HostTickCount();
    bool echoSeen = Link.NoEchoMode != 0;
    while (!echoSeen) {
        const uint32_t now = HostTickCount();
        uint8_t byte;
        if (!ReadOneByte(&byte)) {
            Pause(SleepReason::EchoPoll, 1);
        } else {
            Link.RxBuffer[Link.RxCount++] = byte;
            if (Link.RxCount == 1 && byte != Link.TxFrame[0]) Link.RxCount = 0;
            if (Link.RxCount == Link.TxLength) {
                if (std::memcmp(Link.RxBuffer, Link.TxFrame, Link.TxLength) == 0) {
                    echoSeen = true;
                    break;
                }
                std::memmove(Link.RxBuffer, Link.RxBuffer + 1, --Link.RxCount);
            }
        }
        if (uint32_t(now - echoStart) > EchoWindowMs) break;
    }
    if (echoSeen) {
        Link.RxCount = 0;
        result = TransactResult::NoValidReply;
    }

    const uint32_t replyStart = HostTickCount();
    for (;;) {
        const uint32_t now = HostTickCount();
        uint8_t byte;
        if (!ReadOneByte(&byte)) {
            Pause(SleepReason::ReplyPoll, 1);
        } else {
            if (Link.RxCount < FrameBufferSize) Link.RxBuffer[Link.RxCount++] = byte;
            if (Link.RxCount == 1 && byte != ProbeReplyStartByte && byte != ReplyStartByte) Link.RxCount = 0;
            if (result == TransactResult::NoValidReply && Link.RxCount > 4 && Link.RxBuffer[1] == Link.TxFrame[1] &&
                CheckReplyFrame(Link.RxBuffer, Link.RxCount) == ReplyFrameCheck::FrameValid) {
                result = TransactResult::ReplyAccepted;
                Descramble();
                break;
            }
        }
        if (uint32_t(now - replyStart) > timeoutMs) break;
    }

    if (result == TransactResult::ReplyAccepted) {
        Link.TransactCause = Cause::None;
    } else {
        // The windows it waited out: the echo's, when one was awaited and
        // none came, and the reply's.
        const uint32_t waitedMs = (echoSeen ? 0 : EchoWindowMs) + timeoutMs;
        Link.TransactCause = Link.DriverCallFailed ? Cause::AdapterGone
                        : result == TransactResult::NoEcho ? Cause::NoEcho
                                           : UnacceptedReplyCause();
        TellUnanswered(waitedMs, Link.TransactCause);
    }
    Pause(SleepReason::ExchangeRest, ExchangeGapMs);
    return result;
}
