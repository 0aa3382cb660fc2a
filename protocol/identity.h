// The device's identity and the bridge request.
#pragma once
#include <cstdint>

struct DeviceIdentityWords {
    uint16_t HardwareId;  // 0: no identity known
    uint16_t BootloaderId;
    uint16_t SoftwareVersion;
    uint16_t Number1;
    uint16_t Number2;
};
extern DeviceIdentityWords DeviceIdentity;

constexpr int IdentityTries = 5;
constexpr int BridgeTries = 3;
constexpr uint32_t DeviceIdLength = 34;

// 0 the identity was read; 7 no acceptable reply in five tries.
int GetDeviceInfo();
void ShowDeviceId();
// Writes the 34-character identity text and its NUL into buf (35 bytes at
// least); returns the characters written.
int FormatDeviceId(char* buf);
// 0 the bridge request was answered; 13 not in three exchanges.
int RequestBridge();

void ResetIdentityState();
