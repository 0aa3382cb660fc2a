// Dispatch of the driver operations to the installed backend. With no backend
// installed every operation fails, so the program waits for an adapter.
#include "link/driver.h"

namespace {
// Passes each driver operation, with its arguments unchanged, to the table held in this one
// pointer, and hands the backend's status back as it came. Handles are not looked at here; only
// the backend that made one can read it.
const DriverBackend* Backend = nullptr;
}

// Null is allowed and takes the backend out again. Changing backends while an adapter is open
// would pass the old one's handle to the new one, so close it first.
void InstallDriver(const DriverBackend* backend) { Backend = backend; }
const DriverBackend* InstalledDriver() { return Backend; }

// Tests the table first, then the entry, so neither null is called through. A table without Read
// makes DrvRead return DriverIoError (4) with *got unwritten. The macro holds the return itself,
// and `op` must be the member's exact name.
#define DISPATCH(op, ...) return Backend && Backend->op ? Backend->op(__VA_ARGS__) : DriverIoError

DriverStatus DrvCreateDeviceList(uint32_t* count) { DISPATCH(CreateDeviceList, count); }
DriverStatus DrvGetDeviceList(DeviceListNode* nodes, uint32_t* count) {
    DISPATCH(GetDeviceList, nodes, count);
}
DriverStatus DrvOpenEx(const char* description, uint32_t flags, DriverHandle* handle) {
    DISPATCH(OpenEx, description, flags, handle);
}
DriverStatus DrvSetFlowControl(DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff) {
    DISPATCH(SetFlowControl, h, mode, xon, xoff);
}
DriverStatus DrvSetDataCharacteristics(DriverHandle h, uint8_t bits, uint8_t stopBits,
                                       uint8_t parity) {
    DISPATCH(SetDataCharacteristics, h, bits, stopBits, parity);
}
DriverStatus DrvSetBaudRate(DriverHandle h, uint32_t baud) { DISPATCH(SetBaudRate, h, baud); }
DriverStatus DrvSetLatencyTimer(DriverHandle h, uint8_t ms) { DISPATCH(SetLatencyTimer, h, ms); }
DriverStatus DrvSetChars(DriverHandle h, uint8_t eventChar, uint8_t eventEnabled,
                         uint8_t errorChar, uint8_t errorEnabled) {
    DISPATCH(SetChars, h, eventChar, eventEnabled, errorChar, errorEnabled);
}
DriverStatus DrvGetStatus(DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue,
                          uint32_t* events) {
    DISPATCH(GetStatus, h, rxQueue, txQueue, events);
}
DriverStatus DrvRead(DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got) {
    DISPATCH(Read, h, buffer, wanted, got);
}
DriverStatus DrvWrite(DriverHandle h, const void* buffer, uint32_t length, uint32_t* written) {
    DISPATCH(Write, h, buffer, length, written);
}
// This and the next share a signature, so the compiler would not notice the two names swapped.
DriverStatus DrvSetBreakOn(DriverHandle h) { DISPATCH(SetBreakOn, h); }
DriverStatus DrvSetBreakOff(DriverHandle h) { DISPATCH(SetBreakOff, h); }
DriverStatus DrvGetDeviceInfo(DriverHandle h, uint32_t* type, uint32_t* id, char* serial,
                              char* description) {
    DISPATCH(GetDeviceInfo, h, type, id, serial, description);
}
DriverStatus DrvClose(DriverHandle h) { DISPATCH(Close, h); }
