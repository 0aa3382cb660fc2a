// The frame exchange: Transact with its echo and reply phases, the receive
// drain, the reply check and the frame CRC.
#include "link/exchange.h"

#include <algorithm>
#include <cstring>

#include "link/adapter.h"
#include "driver/driver.h"
#include "driver/scramble.h"
#include "link/pause.h"
#include "host/host.h"

uint8_t TxFrame[FrameBufferSize];
uint32_t TxLength = 0;
uint8_t RxBuffer[FrameBufferSize];
uint32_t RxCount = 0;
int NoEchoMode = 0;
int LinkFault = 0;
Cause TransactCause = Cause::None;

namespace {
constexpr uint32_t DrainChunk = 260;

// Set when a driver call of the running exchange failed: the adapter is gone.
bool DriverCallFailed = false;

// Bytes waiting in the adapter's receive queue; a failed query counts as none.
uint32_t BytesWaiting() {
    uint32_t rx = 0, tx = 0, events = 0;
    if (DrvGetStatus(AdapterHandle, &rx, &tx, &events) != DriverOk) {
        DriverCallFailed = true;
        return 0;
    }
    return rx;
}

// Reads and discards everything waiting, in chunks of at most `chunk` bytes.
void DrainInto(uint8_t* scratch, uint32_t chunk) {
    if (!AdapterHandle) return;  // nothing to drain without an adapter
    for (;;) {
        const uint32_t waiting = BytesWaiting();
        if (waiting == 0) return;
        uint32_t got = 0;
        if (DrvRead(AdapterHandle, scratch, std::min(waiting, chunk), &got) != DriverOk || got == 0)
            return;
    }
}

// One byte from the receive queue, if one is waiting and the read delivers it.
bool ReadOneByte(uint8_t* byte) {
    if (BytesWaiting() == 0) return false;
    uint32_t got = 0;
    if (DrvRead(AdapterHandle, byte, 1, &got) != DriverOk) {
        DriverCallFailed = true;
        return false;
    }
    return got == 1;
}

// Why an exchange that saw its echo (or awaited none) got no acceptable
// reply: a frame to this request that failed its length or CRC, or nothing.
Cause UnacceptedReplyCause() {
    if (RxCount >= 3 && RxBuffer[0] == ReplyStartByte && RxBuffer[1] == TxFrame[1]) return Cause::FrameCheck;
    return Cause::NoReply;
}

void TellUnanswered(uint32_t waitedMs, Cause why) {
    AttemptEvent e{};
    e.Kind = AttemptEventKind::TryUnanswered;
    e.Wait = {waitedMs, why};
    Tell(e);
}

void Descramble() {
    const uint8_t command = RxBuffer[1];
    for (uint32_t i = 3; i < RxCount; ++i)
        RxBuffer[i] = uint8_t(uint8_t(RxBuffer[i] + ReplyScrambleAddend) ^ command);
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
    if (count < 5) return FrameTooShort;
    if (frame[0] != ReplyStartByte) return FrameWrongStart;
    if (count != uint32_t(frame[2]) + 5) return FrameWrongLength;
    if (FrameCrc16(frame, count) != 0) return FrameBadCrc;
    return FrameValid;
}

void DrainReceive() {
    uint8_t scratch[DrainChunk];
    DrainInto(scratch, DrainChunk);
}

TransactResult Transact(uint32_t timeoutMs) {
    TransactResult result = NoEcho;
    // Without an adapter there is nothing to exchange; the line stays as it is
    // and the caller sees no echo, as it would on a dead line.
    if (!AdapterHandle || TxLength == 0 || TxLength > FrameBufferSize) {
        RxCount = 0;
        TransactCause = AdapterHandle ? Cause::NoEcho : Cause::AdapterGone;
        TellUnanswered(0, TransactCause);
        Pause(SleepReason::NoAdapterRest, ExchangeGapMs);
        return result;
    }

    static uint8_t scratch[FrameBufferSize];
    DrainInto(scratch, FrameBufferSize);

    DriverCallFailed = false;
    uint32_t written = 0;
    if (DrvWrite(AdapterHandle, TxFrame, TxLength, &written) != DriverOk) {
        ++LinkFault;
        DriverCallFailed = true;
    }

    RxCount = 0;
    const uint32_t echoStart = HostTickCount();
    bool echoSeen = NoEchoMode != 0;
    while (!echoSeen) {
        const uint32_t now = HostTickCount();
        uint8_t byte;
        if (!ReadOneByte(&byte)) {
            Pause(SleepReason::EchoPoll, 1);
        } else {
            RxBuffer[RxCount++] = byte;
            if (RxCount == 1 && byte != TxFrame[0]) RxCount = 0;
            if (RxCount == TxLength) {
                if (std::memcmp(RxBuffer, TxFrame, TxLength) == 0) {
                    echoSeen = true;
                    break;
                }
                std::memmove(RxBuffer, RxBuffer + 1, --RxCount);
            }
        }
        if (uint32_t(now - echoStart) > EchoWindowMs) break;
    }
    if (echoSeen) {
        RxCount = 0;
        result = NoValidReply;
    }

    const uint32_t replyStart = HostTickCount();
    for (;;) {
        const uint32_t now = HostTickCount();
        uint8_t byte;
        if (!ReadOneByte(&byte)) {
            Pause(SleepReason::ReplyPoll, 1);
        } else {
            if (RxCount < FrameBufferSize) RxBuffer[RxCount++] = byte;
            if (RxCount == 1 && byte != ProbeReplyStartByte && byte != ReplyStartByte) RxCount = 0;
            if (result == NoValidReply && RxCount > 4 && RxBuffer[1] == TxFrame[1] &&
                CheckReplyFrame(RxBuffer, RxCount) == FrameValid) {
                result = ReplyAccepted;
                Descramble();
                break;
            }
        }
        if (uint32_t(now - replyStart) > timeoutMs) break;
    }

    if (result == ReplyAccepted) {
        TransactCause = Cause::None;
    } else {
        // The windows it waited out: the echo's, when one was awaited and
        // none came, and the reply's.
        const uint32_t waitedMs = (echoSeen ? 0 : EchoWindowMs) + timeoutMs;
        TransactCause = DriverCallFailed ? Cause::AdapterGone
                        : result == NoEcho ? Cause::NoEcho
                                           : UnacceptedReplyCause();
        TellUnanswered(waitedMs, TransactCause);
    }
    Pause(SleepReason::ExchangeRest, ExchangeGapMs);
    return result;
}

void ResetExchangeState() {
    std::memset(TxFrame, 0, sizeof TxFrame);
    std::memset(RxBuffer, 0, sizeof RxBuffer);
    TxLength = 0;
    RxCount = 0;
    NoEchoMode = 0;
    LinkFault = 0;
    TransactCause = Cause::None;
}
