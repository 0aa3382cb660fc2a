// The device's frame CRC-16, bit by bit (see sim/device_protocol.h for why
// it is kept apart from the program's).
#include "sim/device_protocol.h"

namespace devproto {

uint16_t Crc16(const uint8_t* bytes, uint32_t count) {
    uint16_t crc = 0x7777;
    for (uint32_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? uint16_t((crc >> 1) ^ 0x8408u) : uint16_t(crc >> 1);
    }
    return crc;
}

}  // namespace devproto
