// Fuzz target: received bytes into the frame exchange. The input scripts the
// line (chunks, gaps, echo, adapter faults), the request, the echo-less mode
// and the timeout; every exchange is checked against a model of the reply
// capture, and the reply check and CRC against a bitwise reference.
//
// Input: 6 line bytes (fake_line.h), a mode byte (bit 0 echo-less mode, bits
// 1-3 the timeout), a shape byte (bits 0-5 and 7: the request length), up to
// 64 request bytes (repeated to fill a longer request), then the device side's
// bytes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fake_line.h"
#include "link/adapter.h"
#include "link/exchange.h"
#include "driver/scramble.h"
#include "pane/status_pane.h"
#include "link/link_state.h"

namespace {
constexpr size_t HeaderSize = LineScriptSize + 2;
constexpr uint32_t Timeouts[8] = {0, 1, 7, 50, 100, 250, ReplyTimeoutMs, SlowReplyTimeoutMs};
constexpr size_t MaxPattern = 64;

// The CRC bit by bit: reflected polynomial 0x8408, start 0x7777, no final XOR.
uint16_t ReferenceCrc(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0x7777;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
    }
    return crc;
}

int ReferenceCheck(const uint8_t* frame, size_t count) {
    if (count < 5) return 1;
    if (frame[0] != ReplyStartByte) return 2;
    if (count != size_t(frame[2]) + 5) return 3;
    if (ReferenceCrc(frame, count) != 0) return 4;
    return 0;
}

void CheckFrameFunctions(const uint8_t* data, size_t size) {
    const uint32_t count = uint32_t(std::min<size_t>(size, 0xFFFFFFFFu));
    Require(int(CheckReplyFrame(data, count)) == ReferenceCheck(data, count),
            "CheckReplyFrame disagrees with the reference check");
    const uint16_t crc = FrameCrc16(data, count);
    Require(crc == ReferenceCrc(data, count), "FrameCrc16 disagrees with the bitwise CRC");
    // The CRC appended low byte first makes the whole come out 0.
    std::vector<uint8_t> framed(data, data + count);
    framed.push_back(uint8_t(crc));
    framed.push_back(uint8_t(crc >> 8));
    Require(FrameCrc16(framed.data(), uint32_t(framed.size())) == 0,
            "a frame with its own CRC appended does not check to 0");
}

// The reply phase as a model: the capture starts at the first 0xAC or 0xAD and
// never starts over; it is accepted once it is one whole valid 0xAD frame with
// the request's command byte. Returns the frame's length, or 0 if none.
size_t AcceptedLength(const std::vector<uint8_t>& reply, uint8_t command) {
    size_t s = 0;
    while (s < reply.size() && reply[s] != ReplyStartByte && reply[s] != ProbeReplyStartByte) ++s;
    if (reply.size() - s < 5 || reply[s] != ReplyStartByte || reply[s + 1] != command) return 0;
    const size_t n = size_t(reply[s + 2]) + 5;
    if (reply.size() - s < n || ReferenceCrc(reply.data() + s, n) != 0) return 0;
    return s + n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckFrameFunctions(data, size);
    if (size < HeaderSize) return 0;

    const LineScript script = ParseLineScript(data);
    const uint8_t mode = data[LineScriptSize];
    const uint8_t shape = data[LineScriptSize + 1];
    const bool echoLess = mode & 0x01;
    const uint32_t timeoutMs = Timeouts[(mode >> 1) & 7];
    const uint32_t length = (shape & 0x80) ? FrameBufferSize - (shape & 0x3F) : 1u + (shape & 0x3F);
    const size_t patternSize = std::min<size_t>(length, MaxPattern);
    if (size < HeaderSize + patternSize) return 0;
    const uint8_t* pattern = data + HeaderSize;
    const uint8_t* line = pattern + patternSize;
    const size_t lineSize = size - HeaderSize - patternSize;

    ResetLinkState();
    ClearStatusPane();
    StartLine(script, line, lineSize);
    Require(OpenAdapter(true) == OpenAdapterResult::AdapterOpen, "the fake adapter did not open");

    for (uint32_t i = 0; i < length; ++i) Link.TxFrame[i] = pattern[i % patternSize];
    Link.TxLength = length;
    Link.NoEchoMode = echoLess ? 1 : 0;
    static uint8_t sent[FrameBufferSize];
    std::memcpy(sent, Link.TxFrame, sizeof sent);

    const uint32_t start = FakeNow();
    const TransactResult result = Transact(timeoutMs);
    const uint32_t duration = FakeNow() - start;
    const LineLog& log = Log();

    Require(int(result) >= 0 && int(result) <= 2, "Transact gave a result outside 0..2");
    Require(Link.RxCount <= FrameBufferSize, "RxCount beyond the reply buffer");
    Require(Link.TxLength == length && std::memcmp(sent, Link.TxFrame, sizeof sent) == 0,
            "Transact changed the request");
    Require(log.Writes == 1, "Transact did not write exactly once");
    Require(Link.LinkFault == (script.WriteFails ? 1 : 0), "LinkFault does not count the failed write");
    Require(log.MaxReadWanted <= FrameBufferSize, "a read asked for more than a buffer holds");
    Require(!echoLess || result != TransactResult::NoEcho, "echo-less mode reported a missing echo");

    // What was read after the request went out.
    const std::vector<uint8_t> afterWrite(log.Delivered.begin() + log.DeliveredAtLastWrite,
                                          log.Delivered.end());
    if (result == TransactResult::NoEcho) {
        // A complete echo read inside the window must have been recognised.
        const bool fullEcho = script.Echo && !script.WriteFails && script.EchoCut == 0;
        Require(!(fullEcho && log.EchoTailRead &&
                  uint32_t(log.EchoTailReadTime - log.LastWriteTime) <= EchoWindowMs),
                "a complete echo within 100 ms was missed");
        Require(duration >= EchoWindowMs + timeoutMs + ExchangeGapMs,
                "a missing echo ended the exchange early");
    } else {
        std::vector<uint8_t> reply = afterWrite;
        if (!echoLess) {
            const auto echo = std::search(afterWrite.begin(), afterWrite.end(), sent, sent + length);
            Require(echo != afterWrite.end(), "an echo was taken that never came");
            reply.assign(echo + length, afterWrite.end());
        }
        const size_t accepted = AcceptedLength(reply, sent[1]);
        Require((result == TransactResult::ReplyAccepted) == (accepted != 0),
                "Transact and the capture model disagree on the reply");
        if (result == TransactResult::ReplyAccepted) {
            Require(accepted == reply.size(), "bytes were read after the reply was accepted");
            const size_t s = accepted - Link.RxCount;
            Require(Link.RxCount >= 5 && Link.RxCount == size_t(Link.RxBuffer[2]) + 5, "accepted reply of the wrong length");
            Require(std::memcmp(Link.RxBuffer, reply.data() + s, 3) == 0, "reply bytes 0..2 changed");
            Require(Link.RxBuffer[1] == sent[1], "accepted a reply to another command");
            for (uint32_t i = 3; i < Link.RxCount; ++i)
                Require(Link.RxBuffer[i] == uint8_t(uint8_t(reply[s + i] + ReplyScrambleAddend) ^ sent[1]),
                        "payload or CRC not descrambled");
        } else {
            Require(duration >= timeoutMs + ExchangeGapMs, "no reply, yet the exchange ended early");
        }
    }
    Require(duration <= EchoWindowMs + timeoutMs + ExchangeGapMs + 10 + 8 * script.TickStep,
            "the exchange overran its time limits");
    return 0;
}
