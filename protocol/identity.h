// The device's identity and the bridge request.
#pragma once
#include <cstdint>

struct DeviceIdentityWords {
    uint16_t HardwareId;  // 0: no identity known
    uint16_t BootloaderId;
    uint16_t SoftwareVersion;
    uint16_t Number1;
    uint16_t Number2;
    bool operator==(const DeviceIdentityWords&) const = default;
};

constexpr int IdentityTries = 5;
constexpr int BridgeTries = 3;
constexpr uint32_t DeviceIdLength = 34;

// What GetDeviceInfo returns.
enum class IdentityResult : int {
    IdentityRead = 0,     // the five identity words are in DeviceIdentity
    IdentityNotRead = 7,  // no acceptable R1 reply in five tries
};
// What RequestBridge returns; 13 is no failure, the unit is simply no bridge.
enum class BridgeResult : int {
    BridgeAnswered = 0,  // the unit on the line took the bridge request
    BridgeNotTaken = 13, // no reply in three exchanges
};

// Reads the identity into Protocol.DeviceIdentity (protocol/protocol_state.h).
// The identity read is told to the attempt's listeners (IdentityRead).
IdentityResult GetDeviceInfo();
void ShowDeviceId();
// Writes the 34-character identity text and its NUL into buf (35 bytes at
// least); returns the characters written.
int FormatDeviceId(char* buf);
BridgeResult RequestBridge();
