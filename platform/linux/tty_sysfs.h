// What the kernel tells about its USB serial ports through sysfs: the ports,
// the USB device behind each (vendor, product string, serial number), and the
// driver's writable attributes (latency timer, event character).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int MaxUsbSerialPorts = 32;

struct UsbSerialPort {
    char Name[32];      // the tty's name, e.g. ttyUSB0
    uint16_t VendorId;  // 0 when unknown
    uint16_t ProductId;
    char Product[64];   // the USB product string, e.g. "FT232R USB UART"
    char Serial[16];    // the USB serial number, cut to fit
};

// Where sysfs and the device nodes are; "/sys" and "/dev" unless a test
// points them at a tree of its own. The texts must outlive their use.
void SetTtySystemRoots(const char* sysRoot, const char* devRoot);
const char* TtyDevRoot();

// Whether the kernel's list of ttys can be read at all.
bool TtyListReadable();
// The USB serial ports (ttyUSB*) in the order of their numbers; returns how
// many were written into `out` (at most `room`).
int ListUsbSerialPorts(UsbSerialPort* out, int room);
// The USB facts of the tty called `name`; false when it is no USB serial port.
bool DescribeUsbSerialPort(const char* name, UsbSerialPort* port);
// Writes `value` in decimal into the driver attribute of the tty; false when
// the attribute is missing or not writable for this user.
bool WritePortAttribute(const char* name, const char* attribute, unsigned value);
