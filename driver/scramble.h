// The reply-scramble addend shared by the program and the device firmware:
// each reply payload byte travels as ((plain XOR command) - addend) mod 256.
#pragma once
#include <cstdint>

constexpr uint8_t ReplyScrambleAddend = 0x5B;
