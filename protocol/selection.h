// Choosing the catalogue image for the device, and the list of supported
// devices for the unsupported-device message.
#pragma once
#include <cstddef>

constexpr int NoMatchingImage = -1;
constexpr int DeviceUpToDate = -2;

// 0..6 the slot to install, NoMatchingImage, or DeviceUpToDate.
int SelectFirmware();
// Appends the list of supported devices to the NUL-terminated `text` of
// `size` bytes; the list is cut where the buffer ends.
void ListSupportedDevices(char* text, size_t size);
