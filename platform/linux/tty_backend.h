// The driver operations on a Linux kernel tty: the FT232R found by its USB
// product string among the USB serial ports, or a serial device named by
// path (a pseudo-terminal too); and the sweep over the platform's serial
// ports.
#pragma once
#include "link/driver.h"

const DriverBackend* TtyBackend();

// A device to use instead of discovery (the --port option), or null for
// discovery. The text must outlive its use.
void SetTtyPortPath(const char* path);

// Opens serial port number n (1..255) of the platform, /dev/ttyS<n-1>, and
// closes it again at once; true when it could be opened.
bool ProbeTtySerialPort(unsigned n);

// Closes every port this backend holds open; for the end of a test.
void CloseAllTtyPorts();
