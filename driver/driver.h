// The fifteen USB-serial driver operations the link uses, in our own
// declarations. Each returns a status, 0 for success, and dispatches to the
// one backend installed at start-up: the vendor's DLL on Windows, the kernel
// tty on Linux, or the simulator.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/by_name.h"

using DriverStatus = uint32_t;  // 0 = OK
using DriverHandle = void*;

// The statuses a backend gives, with the vendor driver's numbers. Any
// non-zero status is a failure; the link tells none of them apart.
constexpr DriverStatus DriverOk = 0;
constexpr DriverStatus DriverInvalidHandle = 1;  // closed, never opened, or not ours
constexpr DriverStatus DriverNotFound = 2;       // no such adapter (or no driver at all)
constexpr DriverStatus DriverIoError = 4;        // the adapter failed or is gone
constexpr DriverStatus DriverNotSupported = 17;  // a setting or flag the backend cannot make

// Flag of the open operation: the argument is the adapter's USB description.
constexpr uint32_t OpenByDescription = 2;

// One node of the device list as the driver lays it out in this process:
// five 32-bit words, two texts and the handle. 100 bytes in a 32-bit
// process, 104 in a 64-bit one (the pointer and its alignment).
struct DeviceListNode {
    uint32_t Flags;
    uint32_t Type;
    uint32_t Id;  // the device-ID word; zero makes OpenAdapter refresh the list
    uint32_t LocId;
    char SerialNumber[16];
    char Description[64];
    DriverHandle Handle;
};
static_assert(offsetof(DeviceListNode, Id) == 8, "device ID is the third word");
static_assert(sizeof(DeviceListNode) == (sizeof(void*) == 8 ? 104 : 100),
              "node size must match the driver's layout");

// The backend table, filled by name (designated initializers): several
// operations share a signature, so a table in order would compile with two
// of them swapped. Out-arguments are written only on success; what each
// operation may return, and what a failure leaves behind:
//
// | Operation            | May return                                   | Left on failure   |
// |----------------------|----------------------------------------------|-------------------|
// | CreateDeviceList     | Ok; IoError (no list); NotFound (no driver)  | count untouched   |
// | GetDeviceList        | Ok; IoError (no list, or more nodes than     | count untouched;  |
// |                      | *count)                                      | nodes undefined   |
// | OpenEx               | Ok; NotFound (no such adapter); NotSupported | handle untouched  |
// |                      | (a flag but OpenByDescription); IoError      |                   |
// |                      | (already open, no room for another)          |                   |
// | SetFlowControl,      | Ok; InvalidHandle; NotSupported (a setting   | (no out-argument) |
// | SetDataCharacter-    | the backend cannot make); IoError (adapter   |                   |
// | istics, SetBaudRate, | gone)                                        |                   |
// | SetLatencyTimer,     |                                              |                   |
// | SetChars             |                                              |                   |
// | GetStatus            | Ok; InvalidHandle; IoError (adapter gone)    | all 3 untouched   |
// | Read                 | Ok with *got <= wanted (0: nothing waits);   | got untouched;    |
// |                      | InvalidHandle; IoError                       | buffer undefined  |
// | Write                | Ok with *written the bytes taken;            | written untouched |
// |                      | InvalidHandle; IoError (failed, stalled, or  |                   |
// |                      | gone while writing)                          |                   |
// | SetBreakOn,          | Ok; InvalidHandle; IoError                   | (no out-argument) |
// | SetBreakOff          |                                              |                   |
// | GetDeviceInfo        | Ok; InvalidHandle; IoError (adapter gone:    | all 4 untouched   |
// |                      | the link's sign that it was unplugged)       |                   |
// | Close                | Ok; InvalidHandle (closed or never opened);  | (no out-argument; |
// |                      | IoError (the adapter had gone)               | closed either way)|
//
// A backend may give IoError where the table names InvalidHandle (the
// simulator does: a dead handle and a closed one look alike to it). Every
// operation fails with IoError while no backend is installed, or when the
// backend's table leaves it out.
struct DriverBackend {
    FilledByName ByName = {};  // filled by name only (base/by_name.h)
    // Every operation is called with the context the backend was installed
    // with: the backend's own state, owned by whoever installed it.
    DriverStatus (*CreateDeviceList)(void* context, uint32_t* count);
    DriverStatus (*GetDeviceList)(void* context, DeviceListNode* nodes, uint32_t* count);
    DriverStatus (*OpenEx)(void* context, const char* description, uint32_t flags, DriverHandle* handle);
    DriverStatus (*SetFlowControl)(void* context, DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff);
    DriverStatus (*SetDataCharacteristics)(void* context, DriverHandle h, uint8_t bits, uint8_t stopBits,
                                           uint8_t parity);
    DriverStatus (*SetBaudRate)(void* context, DriverHandle h, uint32_t baud);
    DriverStatus (*SetLatencyTimer)(void* context, DriverHandle h, uint8_t ms);
    DriverStatus (*SetChars)(void* context, DriverHandle h, uint8_t eventChar, uint8_t eventEnabled,
                             uint8_t errorChar, uint8_t errorEnabled);
    DriverStatus (*GetStatus)(void* context, DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue,
                              uint32_t* events);
    DriverStatus (*Read)(void* context, DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got);
    DriverStatus (*Write)(void* context, DriverHandle h, const void* buffer, uint32_t length,
                          uint32_t* written);
    DriverStatus (*SetBreakOn)(void* context, DriverHandle h);
    DriverStatus (*SetBreakOff)(void* context, DriverHandle h);
    DriverStatus (*GetDeviceInfo)(void* context, DriverHandle h, uint32_t* type, uint32_t* id, char* serial,
                                  char* description);
    DriverStatus (*Close)(void* context, DriverHandle h);
};

// The backend every operation goes to, and the context it is called with;
// both null while none is installed.
struct InstalledBackend {
    const DriverBackend* Backend;
    void* Context;
};

// Installs the backend and its context; both must outlive their use. A null
// backend uninstalls it (every operation then fails).
void InstallDriver(const DriverBackend* backend, void* context);
InstalledBackend InstalledDriver();

// The operations as the link calls them.
DriverStatus DrvCreateDeviceList(uint32_t* count);
DriverStatus DrvGetDeviceList(DeviceListNode* nodes, uint32_t* count);
DriverStatus DrvOpenEx(const char* description, uint32_t flags, DriverHandle* handle);
DriverStatus DrvSetFlowControl(DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff);
DriverStatus DrvSetDataCharacteristics(DriverHandle h, uint8_t bits, uint8_t stopBits,
                                       uint8_t parity);
DriverStatus DrvSetBaudRate(DriverHandle h, uint32_t baud);
DriverStatus DrvSetLatencyTimer(DriverHandle h, uint8_t ms);
DriverStatus DrvSetChars(DriverHandle h, uint8_t eventChar, uint8_t eventEnabled,
                         uint8_t errorChar, uint8_t errorEnabled);
DriverStatus DrvGetStatus(DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue,
                          uint32_t* events);
DriverStatus DrvRead(DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got);
DriverStatus DrvWrite(DriverHandle h, const void* buffer, uint32_t length, uint32_t* written);
DriverStatus DrvSetBreakOn(DriverHandle h);
DriverStatus DrvSetBreakOff(DriverHandle h);
DriverStatus DrvGetDeviceInfo(DriverHandle h, uint32_t* type, uint32_t* id, char* serial,
                              char* description);
DriverStatus DrvClose(DriverHandle h);
