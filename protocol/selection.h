// Choosing the catalogue image for the device, and the list of supported
// devices for the unsupported-device message.
#pragma once
#include <cstddef>

// What SelectFirmware chose: a slot of the catalogue (0..6) to install, or
// why none is installed. Not an int, so that a verdict is never taken for a
// slot: SlotChoice makes one of a slot, IsSlot and ChosenSlot read it back.
enum class FirmwareChoice : int {
    NoMatchingImage = -1,  // no catalogue slot fits the device
    DeviceUpToDate = -2,   // the fitting slot holds the version the device runs
};
constexpr FirmwareChoice SlotChoice(int slot) { return FirmwareChoice(slot); }
constexpr bool IsSlot(FirmwareChoice choice) { return int(choice) >= 0; }
constexpr int ChosenSlot(FirmwareChoice choice) { return int(choice); }

FirmwareChoice SelectFirmware();
// Appends the list of supported devices to the NUL-terminated `text` of
// `size` bytes; the list is cut where the buffer ends.
void ListSupportedDevices(char* text, size_t size);
