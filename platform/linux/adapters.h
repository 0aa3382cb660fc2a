// The FT232R adapters the kernel shows, decided in one place for discovery
// (the tty backend's open by description), station mode's --all, --list and
// --check-adapter: a USB serial port whose USB device's product string is
// "FT232R USB UART", the description the driver's open asks for, whatever
// its USB IDs (a maker's own product ID bound to ftdi_sio is one too; an
// FTDI chip that describes itself otherwise is not). Each is named by udev's
// stable /dev/serial/by-id/ link where there is one.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "platform/linux/tty_sysfs.h"

// The chip's own USB IDs: the vendor's device list holds every device of
// this vendor, and a port named by path stands for the adapter with them.
constexpr uint16_t Ft232rVendorId = 0x0403;
constexpr uint16_t Ft232rProductId = 0x6001;
constexpr char Ft232rProduct[] = "FT232R USB UART";

bool IsFt232r(const UsbSerialPort& port);

constexpr size_t AdapterPathSize = 1024;
struct Ft232rAdapter {
    UsbSerialPort Port;            // the tty and its USB facts
    char Node[AdapterPathSize];    // its device node, e.g. /dev/ttyUSB0
    char ById[AdapterPathSize];    // the by-id link that leads to it; empty when udev made none
};

enum class AdapterOrder { ByPortNumber, BySerialNumber };
// The FT232R adapters there now, in the order asked for (by serial number:
// then by node, for two without one); returns how many were written into
// `out` (at most `room`).
int ListFt232rAdapters(Ft232rAdapter* out, int room, AdapterOrder order);

// The link under /dev/serial/by-id that leads to the same device as `node`
// (the same device number); false when none does.
bool ByIdLink(const char* node, char* out, size_t size);

// Two files are one device: the same device number for two character
// devices, else the same file.
bool SameDevice(const struct stat& a, const struct stat& b);
