// What the test-only ftd2xx.dll and the UI drivers agree on: the scenario
// names, the environment variables that choose them and name its logs, the
// events of the log the DLL writes, and the identity of the unsupported device.
#pragma once
#include <cstdint>

namespace standin {

// The scenario to play; only the stand-in reads it.
constexpr const char* ScenarioVariable = "ZEPRAN_STANDIN_SCENARIO";
// The file the stand-in appends its events to, one "<ms> <event>" a line.
constexpr const char* LogVariable = "ZEPRAN_STANDIN_LOG";
// The file the stand-in writes every driver call to, with its arguments and
// result (call_log.cpp); unset: no call log.
constexpr const char* CallLogVariable = "ZEPRAN_STANDIN_CALLS";
// "2": two adapters are plugged in, with the serial numbers below; each can
// be open in one process at a time, across processes, and each process has
// a device of its own on the adapter it opened. Unset: one adapter.
constexpr const char* AdaptersVariable = "ZEPRAN_STANDIN_ADAPTERS";

// Scenarios.
constexpr const char* Idle = "idle";                // adapter, no device
constexpr const char* Update = "update";            // an old device, updated, unplugged, replaced
constexpr const char* Unsupported = "unsupported";  // a device the catalogue has no image for
constexpr const char* ZeroDeviceId = "zero-id";     // the first lists show a zero device ID

// Events.
constexpr const char* Attached = "attach";          // the DLL was loaded
constexpr const char* ListCreated = "create-list";
constexpr const char* ListFetched = "get-list";
constexpr const char* Opened = "open";            // "open <n>": adapter n (from 0) was opened
constexpr const char* Closed = "close";
constexpr const char* Staged = "staged";            // "staged <n>": n records of the run arrived
constexpr const char* Committed = "commit";         // the device took the final record
constexpr const char* Unplugged = "unplug";
constexpr const char* Plugged = "plug";             // a fresh device took the unplugged one's place

// The adapters' serial numbers, as the list and the device information give them.
constexpr int MaxAdapters = 2;
constexpr const char* AdapterSerials[MaxAdapters] = {"ZSA10001", "ZSB20002"};
// The driver's status when an adapter cannot be opened (another process has it).
constexpr uint32_t DeviceNotOpened = 3;

// The devices' serial words: Number1 is this plus the adapter's index, so
// that each adapter's device can be told apart in the record.
constexpr uint16_t OldDeviceNumber1 = 1201;
constexpr uint16_t OldDeviceNumber2 = 7;

// The update scenario unplugs the device this long after it committed.
constexpr uint32_t UnplugAfterCommitMs = 2500;
// The first list fetches of the zero-id scenario that show a zero device ID.
constexpr uint32_t ZeroIdFetches = 2;

// The unsupported device; no catalogue image has its hardware ID.
constexpr uint16_t UnsupportedHardwareId = 0x7E57;
constexpr uint16_t UnsupportedBootloaderId = 0x0101;
constexpr uint16_t UnsupportedSoftwareVersion = 0x0100;
constexpr uint16_t UnsupportedNumber1 = 4711;
constexpr uint16_t UnsupportedNumber2 = 42;

// The line runs ten times faster than 38400 baud, so that an update takes seconds.
constexpr uint32_t LineBytesPerSecond = 38400;

}  // namespace standin
