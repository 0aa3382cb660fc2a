// The test-only ftd2xx.dll: the simulated adapter, line and device on the
// real clock behind the fifteen driver exports, playing the scenario that
// ZEPRAN_STANDIN_SCENARIO names and logging what happens for the UI driver.
// It imports WS2_32.dll, a system DLL that a process does not have loaded
// before, as a vendor's DLL imports system DLLs of its own: the program must
// load it so that its imports are found in System32.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue/catalogue.h"
#include "sim/sim.h"
#include "tests/windows/standin/scenarios.h"

namespace {

using Status = uint32_t;
using Handle = void*;

// The import of WS2_32.dll (see the top).
[[maybe_unused]] u_short(WSAAPI* volatile const ByteOrder)(u_short) = htons;

std::string Scenario;
std::string LogPath;
bool Started = false;
uint32_t CommitsSeen = 0, StagedSeen = 0;
bool AwaitingReplug = false;

void Log(const char* event, long value = -1) {
    if (LogPath.empty()) return;
    FILE* f = std::fopen(LogPath.c_str(), "a");
    if (!f) return;
    if (value >= 0)
        std::fprintf(f, "%lu %s %ld\n", static_cast<unsigned long>(GetTickCount()), event, value);
    else
        std::fprintf(f, "%lu %s\n", static_cast<unsigned long>(GetTickCount()), event);
    std::fclose(f);
}

std::string Variable(const char* name) {
    char value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// A device one version behind the first valid image of the catalogue.
sim::DeviceConfig OldDevice() {
    sim::DeviceConfig device;
    for (int slot = 0; slot < CatalogueSlotCount; ++slot) {
        const CatalogueSlot& s = ShippedCatalogue[slot];
        if (!SlotHasImage(s) || ImageFormatMarker(s.Image) != ValidImageMarker) continue;
        const uint16_t version = ImageSoftwareVersion(s.Image);
        if (version == 0) continue;
        device.HardwareId = ImageHardwareId(s.Image);
        device.BootloaderId = ImageBootloaderId(s.Image);
        device.SoftwareVersion = version == WildcardVersion ? 0x0100 : uint16_t(version - 1);
        break;
    }
    device.Number1 = 1201;
    device.Number2 = 7;
    device.SlowRecordMs = 300;  // a shorter erase keeps the run short
    return device;
}

sim::DeviceConfig UnsupportedDevice() {
    sim::DeviceConfig device;
    device.HardwareId = standin::UnsupportedHardwareId;
    device.BootloaderId = standin::UnsupportedBootloaderId;
    device.SoftwareVersion = standin::UnsupportedSoftwareVersion;
    device.Number1 = standin::UnsupportedNumber1;
    device.Number2 = standin::UnsupportedNumber2;
    return device;
}

void Start() {
    if (Started) return;
    Started = true;
    sim::Reset(sim::Clock::Real);
    sim::Line().BytesPerSecond = standin::LineBytesPerSecond;
    if (Scenario == standin::Update) {
        sim::PlugDevice(OldDevice());
    } else if (Scenario == standin::Unsupported) {
        sim::PlugDevice(UnsupportedDevice());
    } else if (Scenario == standin::ZeroDeviceId) {
        sim::Adapter().ZeroIdFetches = standin::ZeroIdFetches;
    }
}

// Follows the device between calls: logs the records and commits, and in
// the update scenario unplugs the device a while after its commit.
void Watch() {
    Start();
    const sim::DeviceState& d = sim::Device(0);
    if (d.StagedRecords > StagedSeen) Log(standin::Staged, long(d.StagedRecords));
    StagedSeen = d.StagedRecords;
    if (d.Commits > CommitsSeen) {
        CommitsSeen = d.Commits;
        Log(standin::Committed, long(CommitsSeen));
        if (Scenario == standin::Update) {
            sim::At(sim::NowMs() + standin::UnplugAfterCommitMs, [] {
                sim::UnplugDevices();
                AwaitingReplug = true;
                Log(standin::Unplugged);
            });
        }
    }
}

// The next attempt after an unplug finds a fresh, old device on the line.
void OnOpen() {
    if (Scenario == standin::Update && AwaitingReplug) {
        AwaitingReplug = false;
        sim::PlugDevice(OldDevice());
        CommitsSeen = sim::Device(0).Commits;
        StagedSeen = 0;
        Log(standin::Plugged);
    }
}

const DriverBackend& Sim() { return *sim::Backend(); }

}  // namespace

// The exports, under their own names here and under the driver's names and
// ordinals in the .def files.
extern "C" {

Status WINAPI StandinCreateDeviceInfoList(uint32_t* count) {
    Watch();
    Log(standin::ListCreated);
    return Sim().CreateDeviceList(count);
}

Status WINAPI StandinGetDeviceInfoList(DeviceListNode* nodes,
                                                             uint32_t* count) {
    Watch();
    Log(standin::ListFetched);
    const Status status = Sim().GetDeviceList(nodes, count);
    if (status == DriverOk && Scenario == standin::ZeroDeviceId) {
        // Every word but the device ID non-zero: only reading the ID from its
        // own place sees the zero.
        for (uint32_t i = 0; i < *count; ++i) {
            nodes[i].Flags = 0x2;
            nodes[i].Type = 0x5;
            nodes[i].LocId = 0x1121;
            nodes[i].Handle = reinterpret_cast<void*>(0x5A5A5A5A5A5Aull);
        }
    }
    return status;
}

Status WINAPI StandinOpenEx(void* argument, uint32_t flags, Handle* handle) {
    Watch();
    OnOpen();
    const Status status = Sim().OpenEx(static_cast<const char*>(argument), flags, handle);
    if (status == DriverOk) Log(standin::Opened);
    return status;
}

Status WINAPI StandinSetFlowControl(Handle h, uint16_t mode, uint8_t xon,
                                                          uint8_t xoff) {
    Watch();
    return Sim().SetFlowControl(h, mode, xon, xoff);
}

Status WINAPI StandinSetDataCharacteristics(Handle h, uint8_t bits,
                                                                  uint8_t stopBits,
                                                                  uint8_t parity) {
    Watch();
    return Sim().SetDataCharacteristics(h, bits, stopBits, parity);
}

Status WINAPI StandinSetBaudRate(Handle h, uint32_t baud) {
    Watch();
    return Sim().SetBaudRate(h, baud);
}

Status WINAPI StandinSetLatencyTimer(Handle h, uint8_t ms) {
    Watch();
    return Sim().SetLatencyTimer(h, ms);
}

Status WINAPI StandinSetChars(Handle h, uint8_t eventChar,
                                                    uint8_t eventEnabled, uint8_t errorChar,
                                                    uint8_t errorEnabled) {
    Watch();
    return Sim().SetChars(h, eventChar, eventEnabled, errorChar, errorEnabled);
}

Status WINAPI StandinGetStatus(Handle h, uint32_t* rxQueue,
                                                     uint32_t* txQueue, uint32_t* events) {
    Watch();
    return Sim().GetStatus(h, rxQueue, txQueue, events);
}

Status WINAPI StandinRead(Handle h, void* buffer, uint32_t wanted,
                                                uint32_t* got) {
    Watch();
    return Sim().Read(h, buffer, wanted, got);
}

Status WINAPI StandinWrite(Handle h, void* buffer, uint32_t length,
                                                 uint32_t* written) {
    Watch();
    return Sim().Write(h, buffer, length, written);
}

Status WINAPI StandinSetBreakOn(Handle h) {
    Watch();
    return Sim().SetBreakOn(h);
}

Status WINAPI StandinSetBreakOff(Handle h) {
    Watch();
    return Sim().SetBreakOff(h);
}

Status WINAPI StandinGetDeviceInfo(Handle h, uint32_t* type, uint32_t* id,
                                                         char* serial, char* description,
                                                         void* reserved) {
    Watch();
    if (reserved) return DriverIoError;  // the caller must pass null
    return Sim().GetDeviceInfo(h, type, id, serial, description);
}

Status WINAPI StandinClose(Handle h) {
    Watch();
    const Status status = Sim().Close(h);
    Log(standin::Closed);
    return status;
}

// Hooks of the driver contract suite, not the driver's: the simulator back
// to its start, and the adapter pulled.
void WINAPI StandinReset() {
    Started = false;
    Start();
}

void WINAPI StandinPullAdapter() {
    Start();
    sim::PullAdapter();
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        Scenario = Variable(standin::ScenarioVariable);
        if (Scenario.empty()) Scenario = standin::Idle;
        LogPath = Variable(standin::LogVariable);
        Log(standin::Attached);
    }
    return TRUE;
}
