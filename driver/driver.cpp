// Dispatch of the driver operations to the installed backend. With no backend
// installed every operation fails, so the program waits for an adapter.
#include "driver/driver.h"

#include "driver/driver_state.h"

DriverSeamState DriverSeam;

namespace {
// Calls the backend's operation with its context, or fails when there is none.
template <typename Op, typename... Args>
DriverStatus Dispatch(Op DriverBackend::*op, Args... args) {
    const DriverBackend* backend = DriverSeam.Backend;
    if (!backend || !(backend->*op)) return DriverIoError;
    return (backend->*op)(DriverSeam.Context, args...);
}
}  // namespace

void InstallDriver(const DriverBackend* backend, void* context) {
    DriverSeam.Backend = backend;
    DriverSeam.Context = backend ? context : nullptr;
}
InstalledBackend InstalledDriver() { return {DriverSeam.Backend, DriverSeam.Context}; }

DriverStatus DrvCreateDeviceList(uint32_t* count) {
    return Dispatch(&DriverBackend::CreateDeviceList, count);
}
DriverStatus DrvGetDeviceList(DeviceListNode* nodes, uint32_t* count) {
    return Dispatch(&DriverBackend::GetDeviceList, nodes, count);
}
// The handle belongs to the backend that filled it in, so it must not be used after another one is
// installed.
DriverStatus DrvOpenEx(const char* description, uint32_t flags, DriverHandle* handle) {
    return Dispatch(&DriverBackend::OpenEx, description, flags, handle);
}
DriverStatus DrvSetFlowControl(DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff) {
    return Dispatch(&DriverBackend::SetFlowControl, h, mode, xon, xoff);
}
DriverStatus DrvSetDataCharacteristics(DriverHandle h, uint8_t bits, uint8_t stopBits,
                                       uint8_t parity) {
    return Dispatch(&DriverBackend::SetDataCharacteristics, h, bits, stopBits, parity);
}
DriverStatus DrvSetBaudRate(DriverHandle h, uint32_t baud) { return Dispatch(&DriverBackend::SetBaudRate, h, baud); }
DriverStatus DrvSetLatencyTimer(DriverHandle h, uint8_t ms) { return Dispatch(&DriverBackend::SetLatencyTimer, h, ms); }
DriverStatus DrvSetChars(DriverHandle h, uint8_t eventChar, uint8_t eventEnabled,
                         uint8_t errorChar, uint8_t errorEnabled) {
    return Dispatch(&DriverBackend::SetChars, h, eventChar, eventEnabled, errorChar, errorEnabled);
}
DriverStatus DrvGetStatus(DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue,
                          uint32_t* events) {
    return Dispatch(&DriverBackend::GetStatus, h, rxQueue, txQueue, events);
}
DriverStatus DrvRead(DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got) {
    return Dispatch(&DriverBackend::Read, h, buffer, wanted, got);
}
DriverStatus DrvWrite(DriverHandle h, const void* buffer, uint32_t length, uint32_t* written) {
    return Dispatch(&DriverBackend::Write, h, buffer, length, written);
}
DriverStatus DrvSetBreakOn(DriverHandle h) { return Dispatch(&DriverBackend::SetBreakOn, h); }
DriverStatus DrvSetBreakOff(DriverHandle h) { return Dispatch(&DriverBackend::SetBreakOff, h); }
DriverStatus DrvGetDeviceInfo(DriverHandle h, uint32_t* type, uint32_t* id, char* serial,
                              char* description) {
    return Dispatch(&DriverBackend::GetDeviceInfo, h, type, id, serial, description);
}
// Leaves the backend installed: DrvOpenEx can follow without another InstallDriver.
DriverStatus DrvClose(DriverHandle h) { return Dispatch(&DriverBackend::Close, h); }
