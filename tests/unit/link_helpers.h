// Small helpers of the link tests: reply frames built by hand, the device's
// requests, an adapter opened on the simulator.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "link/adapter.h"
#include "link/exchange.h"
#include "driver/scramble.h"
#include "sim/device_protocol.h"
#include "sim/sim.h"
#include "link/link_state.h"

// A reply frame as it travels: 0xAD, command, L, scrambled payload, CRC.
inline std::vector<uint8_t> WireReply(uint8_t command, const std::vector<uint8_t>& plain,
                                      uint8_t start = ReplyStartByte) {
    std::vector<uint8_t> f{start, command, uint8_t(plain.size())};
    for (uint8_t b : plain) f.push_back(uint8_t(uint8_t(b ^ command) - ReplyScrambleAddend));
    const uint16_t crc = FrameCrc16(f.data(), uint32_t(f.size()));
    f.push_back(uint8_t(crc));
    f.push_back(uint8_t(crc >> 8));
    return f;
}

// A request in the device's layout, put into TxFrame.
inline void LoadRequest(uint8_t command, uint16_t sequence, uint32_t bodyLength) {
    std::vector<uint8_t> body(bodyLength);
    for (uint32_t i = 0; i < bodyLength; ++i) body[i] = uint8_t(i * 7 + 3);
    Link.TxLength = devproto::BuildRequest(Link.TxFrame, command, sequence, body.data(), bodyLength);
}

inline void LoadBytes(const std::vector<uint8_t>& bytes) {
    std::memcpy(Link.TxFrame, bytes.data(), bytes.size());
    Link.TxLength = uint32_t(bytes.size());
}

// Opens the simulated adapter and sets the line up as an attempt does.
inline void OpenSimAdapter() {
    OpenAdapter(false);
    SetAdapterLatency();
    SetAdapterEventChar();
}

inline sim::DeviceConfig SomeDevice() {
    sim::DeviceConfig d;
    d.HardwareId = 0x1A2B;
    d.BootloaderId = 0x0302;
    d.SoftwareVersion = 0x0105;
    d.Number1 = 7;
    d.Number2 = 1234;
    return d;
}
