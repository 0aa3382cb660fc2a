// The frame exchange: one request out, its echo awaited (or not, in the
// echo-less mode), one reply frame in, checked and descrambled.
#pragma once
#include <cstdint>

#include "outlet/attempt_events.h"

constexpr uint32_t FrameBufferSize = 4096;
constexpr uint32_t EchoWindowMs = 100;
constexpr uint32_t ReplyTimeoutMs = 1500;
constexpr uint32_t SlowReplyTimeoutMs = 4000;
constexpr uint32_t ExchangeGapMs = 20;  // rest after every exchange
constexpr uint8_t ReplyStartByte = 0xAD;
constexpr uint8_t ProbeReplyStartByte = 0xAC;

// What Transact returns; callers pass 1 and 2 on as their own outcome.
enum class TransactResult : int {
    ReplyAccepted = 0,  // a reply frame to this request, checked and descrambled
    NoEcho = 1,         // the request's echo did not come back within 100 ms
    NoValidReply = 2,   // echo seen (or echo-less mode), no acceptable reply in time
};

// Sends Link.TxFrame (Link.TxLength bytes) and captures the reply in
// Link.RxBuffer. Link.TransactCause then says why it did not end with
// ReplyAccepted (Cause::None when it did): no echo, no reply, a frame that
// failed its check, or a driver call that failed. Each unanswered exchange
// is also told (TryUnanswered).
TransactResult Transact(uint32_t timeoutMs);
void DrainReceive();

// What CheckReplyFrame finds.
enum class ReplyFrameCheck : int {
    FrameValid = 0,        // a valid reply frame
    FrameTooShort = 1,     // fewer than five bytes
    FrameWrongStart = 2,   // not the reply start byte first
    FrameWrongLength = 3,  // the length byte disagrees with the byte count
    FrameBadCrc = 4,       // the CRC over the whole frame is not 0
};
ReplyFrameCheck CheckReplyFrame(const uint8_t* frame, uint32_t count);
uint16_t FrameCrc16(const uint8_t* bytes, uint32_t count);
