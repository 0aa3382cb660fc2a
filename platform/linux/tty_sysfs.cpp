// The kernel's USB serial ports as sysfs shows them: a port's directory is
// /sys/class/tty/ttyUSBn/device, the USB device two levels above it.
#include "platform/linux/tty_sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const char* SysRoot = "/sys";
const char* DevRoot = "/dev";

constexpr char UsbSerialPrefix[] = "ttyUSB";

// Reads a one-line attribute into `out` without its line end; false when it
// cannot be read.
bool ReadAttribute(const char* path, char* out, size_t size) {
    out[0] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = read(fd, out, size - 1);
    close(fd);
    if (n < 0) return false;
    out[n] = '\0';
    out[strcspn(out, "\r\n")] = '\0';
    return true;
}

uint16_t ReadHexAttribute(const char* path) {
    char text[16];
    if (!ReadAttribute(path, text, sizeof text)) return 0;
    return uint16_t(std::strtoul(text, nullptr, 16));
}

// The number after "ttyUSB", or -1 for any other name.
long UsbSerialNumber(const char* name) {
    const size_t prefix = sizeof UsbSerialPrefix - 1;
    if (std::strncmp(name, UsbSerialPrefix, prefix) != 0 || name[prefix] == '\0') return -1;
    char* end = nullptr;
    const long n = std::strtol(name + prefix, &end, 10);
    return *end == '\0' ? n : -1;
}
}  // namespace

void SetTtySystemRoots(const char* sysRoot, const char* devRoot) {
    SysRoot = sysRoot;
    DevRoot = devRoot;
}

const char* TtyDevRoot() { return DevRoot; }

bool TtyListReadable() {
    char path[512];
    std::snprintf(path, sizeof path, "%s/class/tty", SysRoot);
    DIR* dir = opendir(path);
    if (!dir) return false;
    closedir(dir);
    return true;
}

bool DescribeUsbSerialPort(const char* name, UsbSerialPort* port) {
    if (UsbSerialNumber(name) < 0 || std::strlen(name) >= sizeof port->Name) return false;
    char base[512], path[600];
    // device -> the usb-serial port; ../.. of it is the USB device itself.
    std::snprintf(base, sizeof base, "%s/class/tty/%s/device/../..", SysRoot, name);
    std::snprintf(path, sizeof path, "%s/idVendor", base);
    if (access(path, R_OK) != 0) return false;
    std::memset(port, 0, sizeof *port);
    std::strcpy(port->Name, name);
    port->VendorId = ReadHexAttribute(path);
    std::snprintf(path, sizeof path, "%s/idProduct", base);
    port->ProductId = ReadHexAttribute(path);
    std::snprintf(path, sizeof path, "%s/product", base);
    ReadAttribute(path, port->Product, sizeof port->Product);
    std::snprintf(path, sizeof path, "%s/serial", base);
    ReadAttribute(path, port->Serial, sizeof port->Serial);
    return true;
}

int ListUsbSerialPorts(UsbSerialPort* out, int room) {
    char path[512];
    std::snprintf(path, sizeof path, "%s/class/tty", SysRoot);
    DIR* dir = opendir(path);
    if (!dir) return 0;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (count == room) break;
        UsbSerialPort port;
        if (!DescribeUsbSerialPort(entry->d_name, &port)) continue;
        // Insertion by port number: ttyUSB2 before ttyUSB10.
        const long n = UsbSerialNumber(port.Name);
        int at = count;
        while (at > 0 && UsbSerialNumber(out[at - 1].Name) > n) {
            out[at] = out[at - 1];
            --at;
        }
        out[at] = port;
        ++count;
    }
    closedir(dir);
    return count;
}

bool WritePortAttribute(const char* name, const char* attribute, unsigned value) {
    char path[512];
    std::snprintf(path, sizeof path, "%s/class/tty/%s/device/%s", SysRoot, name, attribute);
    // O_TRUNC as a shell redirection does: sysfs ignores it, a plain file needs it.
    const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%u", value);
    const bool ok = write(fd, text, size_t(length)) == length;
    return close(fd) == 0 && ok;
}
