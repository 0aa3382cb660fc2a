// The stand-in's driver exports under their own names; the .def files give
// them the driver's names and ordinals, through the call log's wrappers.
#pragma once
#include <windows.h>

#include <cstdint>

#include "driver/driver.h"

extern "C" {
// Like the other exports here, it first sets up the simulator if needed and logs new records and
// commits, so a mere poll can add events to the log.
DriverStatus WINAPI StandinCreateDeviceInfoList(uint32_t* count);
DriverStatus WINAPI StandinGetDeviceInfoList(DeviceListNode* nodes, uint32_t* count);
// The argument is read as text: a serial number with flag 1, or the description, which skips
// adapters held by another process.
DriverStatus WINAPI StandinOpenEx(void* argument, uint32_t flags, DriverHandle* handle);
DriverStatus WINAPI StandinSetFlowControl(DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff);
DriverStatus WINAPI StandinSetDataCharacteristics(DriverHandle h, uint8_t bits, uint8_t stopBits, uint8_t parity);
DriverStatus WINAPI StandinSetBaudRate(DriverHandle h, uint32_t baud);
DriverStatus WINAPI StandinSetLatencyTimer(DriverHandle h, uint8_t ms);
DriverStatus WINAPI StandinSetChars(DriverHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                                    uint8_t errorEnabled);
DriverStatus WINAPI StandinGetStatus(DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue, uint32_t* events);
DriverStatus WINAPI StandinRead(DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got);
DriverStatus WINAPI StandinWrite(DriverHandle h, void* buffer, uint32_t length, uint32_t* written);
DriverStatus WINAPI StandinSetBreakOn(DriverHandle h);
DriverStatus WINAPI StandinSetBreakOff(DriverHandle h);
// A reserved pointer that is not null gives DriverIoError at once. A serial buffer needs room for
// 16 bytes.
DriverStatus WINAPI StandinGetDeviceInfo(DriverHandle h, uint32_t* type, uint32_t* id, char* serial,
                                         char* description, void* reserved);
// Gives the adapter up only for the handle of the latest successful open, whatever status the
// simulator returns.
DriverStatus WINAPI StandinClose(DriverHandle h);
}
