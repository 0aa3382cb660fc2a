// The log line of each driver call: the operation, its arguments, its status
// and what it gave back (the bytes written and read in hex). Written once for
// both logs that hold calls: the harness's, over the driver seam, and the
// test-only ftd2xx.dll's, over the driver's own exports.
#pragma once
#include <cstdint>

#include "driver/driver.h"

namespace behaviour {

void LogCreateDeviceList(DriverStatus s, const uint32_t* count);
// `room` is the count passed in; the nodes follow, a line each.
void LogGetDeviceList(DriverStatus s, const DeviceListNode* nodes, bool countGiven, uint32_t room,
                      const uint32_t* count);
void LogOpenEx(DriverStatus s, const char* argument, uint32_t flags, const DriverHandle* handle);
void LogSetFlowControl(DriverStatus s, DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff);
void LogSetDataCharacteristics(DriverStatus s, DriverHandle h, uint8_t bits, uint8_t stopBits, uint8_t parity);
void LogSetBaudRate(DriverStatus s, DriverHandle h, uint32_t baud);
void LogSetLatencyTimer(DriverStatus s, DriverHandle h, uint8_t ms);
void LogSetChars(DriverStatus s, DriverHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                 uint8_t errorEnabled);
void LogGetStatus(DriverStatus s, DriverHandle h, const uint32_t* rxQueue, const uint32_t* txQueue,
                  const uint32_t* events);
void LogRead(DriverStatus s, DriverHandle h, const void* buffer, uint32_t wanted, const uint32_t* got);
void LogWrite(DriverStatus s, DriverHandle h, const void* buffer, uint32_t length, const uint32_t* written);
void LogSetBreakOn(DriverStatus s, DriverHandle h);
void LogSetBreakOff(DriverStatus s, DriverHandle h);
void LogGetDeviceInfo(DriverStatus s, DriverHandle h, const uint32_t* type, const uint32_t* id,
                      const char* serial, const char* description);
void LogClose(DriverStatus s, DriverHandle h);

}  // namespace behaviour
