// The frame exchange: one request out, its echo awaited (or not, in the
// echo-less mode), one reply frame in, checked and descrambled.
#pragma once
#include <cstdint>

constexpr uint32_t FrameBufferSize = 4096;
constexpr uint32_t EchoWindowMs = 100;
constexpr uint32_t ReplyTimeoutMs = 1500;
constexpr uint32_t SlowReplyTimeoutMs = 4000;
constexpr uint32_t ExchangeGapMs = 20;  // rest after every exchange
constexpr uint8_t ReplyStartByte = 0xAD;
constexpr uint8_t ProbeReplyStartByte = 0xAC;

extern uint8_t TxFrame[FrameBufferSize];
extern uint32_t TxLength;
extern uint8_t RxBuffer[FrameBufferSize];
extern uint32_t RxCount;
extern int NoEchoMode;
extern int LinkFault;

// 0 reply accepted; 1 no echo within 100 ms; 2 no acceptable reply in time.
enum TransactResult : int { ReplyAccepted = 0, NoEcho = 1, NoValidReply = 2 };

int Transact(uint32_t timeoutMs);
void DrainReceive();
// 0 a valid reply frame; 1 too short; 2 wrong start byte; 3 wrong length;
// 4 bad CRC.
int CheckReplyFrame(const uint8_t* frame, uint32_t count);
uint16_t FrameCrc16(const uint8_t* bytes, uint32_t count);

void ResetExchangeState();
