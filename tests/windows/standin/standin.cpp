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
#include "tests/windows/standin/exports.h"
#include "tests/windows/standin/scenarios.h"

namespace {

using Status = uint32_t;
using Handle = void*;

// The import of WS2_32.dll (see the top).
[[maybe_unused]] u_short(WSAAPI* volatile const ByteOrder)(u_short) = htons;

std::string Scenario;
std::string LogPath;
HINSTANCE Module = nullptr;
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

// A device one version behind the first valid image of the catalogue, on
// adapter `adapter`.
sim::DeviceConfig OldDevice(int adapter = 0) {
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
    device.Number1 = uint16_t(standin::OldDeviceNumber1 + adapter);
    device.Number2 = standin::OldDeviceNumber2;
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

// ---- The adapters -------------------------------------------------------------
// One adapter, or two: the simulator's one adapter and device stand for the
// adapter this process opened, as a process has one adapter open at a time.
int AdapterCount = 1;
int OpenedAdapter = -1;  // the index this process has open, -1 none
Handle OpenHandle = nullptr;
bool DevicePlugged = false;
// While this process has adapter n open (two adapters), it holds the file
// ftd2xx-<serial>.lock beside the DLL opened without sharing: another process
// cannot open it then, and the claim ends with the handle, or the process.
HANDLE Claims[standin::MaxAdapters] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};

std::string ClaimPath(int adapter) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(Module, path, sizeof path);
    char* slash = std::strrchr(path, '\\');
    if (slash) slash[1] = '\0';
    return std::string(path) + "ftd2xx-" + standin::AdapterSerials[adapter] + ".lock";
}

HANDLE TryClaim(int adapter) {
    return CreateFileA(ClaimPath(adapter).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                       FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Whether another process has the adapter open.
bool HeldElsewhere(int adapter) {
    if (AdapterCount < 2 || Claims[adapter] != INVALID_HANDLE_VALUE) return false;
    HANDLE probe = TryClaim(adapter);
    if (probe == INVALID_HANDLE_VALUE) return true;
    CloseHandle(probe);
    return false;
}

void Unclaim(int adapter) {
    if (adapter < 0 || Claims[adapter] == INVALID_HANDLE_VALUE) return;
    CloseHandle(Claims[adapter]);
    Claims[adapter] = INVALID_HANDLE_VALUE;
}

void Start() {
    if (Started) return;
    Started = true;
    sim::Reset(sim::Clock::Real);
    sim::Line().BytesPerSecond = standin::LineBytesPerSecond;
    sim::Adapter().ListCount = uint32_t(AdapterCount);
    DevicePlugged = false;
    if (Scenario == standin::Update && AdapterCount == 1) {
        sim::PlugDevice(OldDevice());
        DevicePlugged = true;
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

// The next attempt after an unplug finds a fresh, old device on the line;
// with two adapters the first open puts the opened adapter's device there.
void OnOpen(int adapter) {
    if (Scenario != standin::Update) return;
    if (!DevicePlugged) {
        DevicePlugged = true;
        sim::PlugDevice(OldDevice(adapter));
    } else if (AwaitingReplug) {
        AwaitingReplug = false;
        sim::PlugDevice(OldDevice(adapter));
        CommitsSeen = sim::Device(0).Commits;
        StagedSeen = 0;
        Log(standin::Plugged);
    }
}

// The adapter an open asks for: by serial number (flag 1) or the first free
// one with the description (flag 2); -1 none.
constexpr const char* Description = "FT232R USB UART";

int AdapterAsked(const char* argument, uint32_t flags) {
    constexpr uint32_t BySerialNumber = 1;
    if (!argument) return -1;
    for (int i = 0; i < AdapterCount; ++i) {
        if (flags == BySerialNumber && std::strncmp(argument, standin::AdapterSerials[i], 16) == 0) return i;
        if (flags == OpenByDescription && std::strcmp(argument, Description) == 0 && !HeldElsewhere(i)) return i;
    }
    return -1;
}

const DriverBackend& Sim() { return *sim::Backend(); }

}  // namespace

// The exports, under their own names here and under the driver's names and
// ordinals in the .def files.
extern "C" {

Status WINAPI StandinCreateDeviceInfoList(uint32_t* count) {
    Watch();
    Log(standin::ListCreated);
    return Sim().CreateDeviceList(sim::TheWorld(), count);
}

Status WINAPI StandinGetDeviceInfoList(DeviceListNode* nodes,
                                                             uint32_t* count) {
    Watch();
    Log(standin::ListFetched);
    const Status status = Sim().GetDeviceList(sim::TheWorld(), nodes, count);
    // The simulator shows its one open handle at node 0; it belongs to the
    // adapter this process opened.
    const bool simOpen = status == DriverOk && *count > 0 && (nodes[0].Flags & 1) != 0;
    const DriverHandle opened = simOpen ? nodes[0].Handle : nullptr;
    for (uint32_t i = 0; status == DriverOk && i < *count && i < uint32_t(standin::MaxAdapters); ++i) {
        DeviceListNode& n = nodes[i];
        if (HeldElsewhere(int(i))) {
            // The driver shows an adapter another process has open as open,
            // and nothing else of it.
            std::memset(&n, 0, sizeof n);
            n.Flags = 1;
            continue;
        }
        std::snprintf(n.SerialNumber, sizeof n.SerialNumber, "%s", standin::AdapterSerials[i]);
        const bool ours = simOpen && int(i) == OpenedAdapter;
        n.Flags = ours ? 1 : 0;
        n.Handle = ours ? opened : nullptr;
    }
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
    const char* asked = static_cast<const char*>(argument);
    const int adapter = AdapterAsked(asked, flags);
    // Not one of the adapters, or none there: the simulator answers as it
    // does for any open it cannot make.
    if (adapter < 0 || !sim::Adapter().Present) return Sim().OpenEx(sim::TheWorld(), asked, flags, handle);
    if (AdapterCount > 1 && Claims[adapter] == INVALID_HANDLE_VALUE) {
        Claims[adapter] = TryClaim(adapter);
        if (Claims[adapter] == INVALID_HANDLE_VALUE) return standin::DeviceNotOpened;
    }
    OnOpen(adapter);
    const Status status = Sim().OpenEx(sim::TheWorld(), Description, OpenByDescription, handle);
    if (status != DriverOk) {
        if (OpenedAdapter != adapter) Unclaim(adapter);
        return status;
    }
    OpenedAdapter = adapter;
    OpenHandle = *handle;
    Log(standin::Opened, adapter);
    return status;
}

Status WINAPI StandinSetFlowControl(Handle h, uint16_t mode, uint8_t xon,
                                                          uint8_t xoff) {
    Watch();
    return Sim().SetFlowControl(sim::TheWorld(), h, mode, xon, xoff);
}

Status WINAPI StandinSetDataCharacteristics(Handle h, uint8_t bits,
                                                                  uint8_t stopBits,
                                                                  uint8_t parity) {
    Watch();
    return Sim().SetDataCharacteristics(sim::TheWorld(), h, bits, stopBits, parity);
}

Status WINAPI StandinSetBaudRate(Handle h, uint32_t baud) {
    Watch();
    return Sim().SetBaudRate(sim::TheWorld(), h, baud);
}

Status WINAPI StandinSetLatencyTimer(Handle h, uint8_t ms) {
    Watch();
    return Sim().SetLatencyTimer(sim::TheWorld(), h, ms);
}

Status WINAPI StandinSetChars(Handle h, uint8_t eventChar,
                                                    uint8_t eventEnabled, uint8_t errorChar,
                                                    uint8_t errorEnabled) {
    Watch();
    return Sim().SetChars(sim::TheWorld(), h, eventChar, eventEnabled, errorChar, errorEnabled);
}

Status WINAPI StandinGetStatus(Handle h, uint32_t* rxQueue,
                                                     uint32_t* txQueue, uint32_t* events) {
    Watch();
    return Sim().GetStatus(sim::TheWorld(), h, rxQueue, txQueue, events);
}

Status WINAPI StandinRead(Handle h, void* buffer, uint32_t wanted,
                                                uint32_t* got) {
    Watch();
    return Sim().Read(sim::TheWorld(), h, buffer, wanted, got);
}

Status WINAPI StandinWrite(Handle h, void* buffer, uint32_t length,
                                                 uint32_t* written) {
    Watch();
    return Sim().Write(sim::TheWorld(), h, buffer, length, written);
}

Status WINAPI StandinSetBreakOn(Handle h) {
    Watch();
    return Sim().SetBreakOn(sim::TheWorld(), h);
}

Status WINAPI StandinSetBreakOff(Handle h) {
    Watch();
    return Sim().SetBreakOff(sim::TheWorld(), h);
}

Status WINAPI StandinGetDeviceInfo(Handle h, uint32_t* type, uint32_t* id,
                                                         char* serial, char* description,
                                                         void* reserved) {
    Watch();
    if (reserved) return DriverIoError;  // the caller must pass null
    const Status status = Sim().GetDeviceInfo(sim::TheWorld(), h, type, id, serial, description);
    if (status == DriverOk && serial && OpenedAdapter >= 0)
        std::snprintf(serial, 16, "%s", standin::AdapterSerials[OpenedAdapter]);
    return status;
}

Status WINAPI StandinClose(Handle h) {
    Watch();
    const Status status = Sim().Close(sim::TheWorld(), h);
    if (h && h == OpenHandle) {
        // Closed, or dead with its adapter: either way no longer this process's.
        Unclaim(OpenedAdapter);
        OpenedAdapter = -1;
        OpenHandle = nullptr;
    }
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

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        Module = instance;
        Scenario = Variable(standin::ScenarioVariable);
        if (Scenario.empty()) Scenario = standin::Idle;
        AdapterCount = Variable(standin::AdaptersVariable) == "2" ? 2 : 1;
        LogPath = Variable(standin::LogVariable);
        Log(standin::Attached);
    }
    return TRUE;
}
