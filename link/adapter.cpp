// Opening the FT232R by its description, its line settings, the break pulse
// and the close.
#include "link/adapter.h"

#include <cstdlib>

#include "pane/status_pane.h"
#include "link/exchange.h"
#include "host/host.h"

DriverHandle AdapterHandle = nullptr;

namespace {
// More nodes than any bench has adapters; a count beyond it is taken as a
// driver fault, and the list is then not fetched at all.
constexpr uint32_t MaxListedDevices = 128;

// The device-list array, sized by the node as this process lays it out, or
// null when it cannot be had (no device, an absurd count, no memory).
DeviceListNode* AllocateList(uint32_t count) {
    if (count == 0 || count > MaxListedDevices) return nullptr;
    return static_cast<DeviceListNode*>(std::calloc(count, sizeof(DeviceListNode)));
}
}  // namespace

int OpenAdapter(bool quiet) {
    CloseAdapter();

    uint32_t count = 0;
    if (DrvCreateDeviceList(&count) != DriverOk) {
        AppendStatusLine("Error USB adapter invalid");
        return DeviceListFailed;
    }

    DeviceListNode* list = nullptr;
    if (count > 0) {
        list = AllocateList(count);
        for (int pass = 1; pass <= DeviceListPasses && list; ++pass) {
            uint32_t fetched = count;
            if (DrvGetDeviceList(list, &fetched) != DriverOk) {
                AppendStatusLine("Error FT_GetDeviceInfoList");
                // The nodes hold nothing defined after a failed fetch: the
                // device ID counts as missing.
                list[0].Id = 0;
            } else if (fetched == 0 || list[0].Id != 0) {
                break;
            }
            // The driver has not read the adapter's ID yet: opening every COM
            // port makes it look again. The tenth pass ends after its refresh.
            SweepComPorts();
            std::free(list);
            count = 0;
            DrvCreateDeviceList(&count);
            list = AllocateList(count);
        }
    }

    if (DrvOpenEx(AdapterDescription, OpenByDescription, &AdapterHandle) != DriverOk) {
        AdapterHandle = nullptr;
        if (!quiet) {
            AppendStatusLine("USB adapter connection - Failed");
            AppendStatusLine("Insert USB adapter please.");
        }
    } else {
        if (DrvSetFlowControl(AdapterHandle, 0, 0, 0) != DriverOk)
            AppendStatusLine("Error FT_SetFlowControl Failed");
        if (DrvSetDataCharacteristics(AdapterHandle, 8, 0, 0) != DriverOk)
            AppendStatusLine("Error FT_SetDataCharacteristics Failed");
        if (DrvSetBaudRate(AdapterHandle, LineBaudRate) != DriverOk)
            AppendStatusLine("Error FT_SetBaudRate Failed");
    }

    std::free(list);
    if (!AdapterHandle) return AdapterOpenFailed;

    LinkFault = 0;
    AppendStatusLine("USB adapter o.k.");
    return AdapterOpen;
}

int SweepComPorts() {
    int opened = 0;
    for (unsigned n = 1; n <= LastComPort; ++n)
        if (HostProbeSerialPort(n)) ++opened;
    return opened;
}

int SetAdapterLatency() {
    if (DrvSetLatencyTimer(AdapterHandle, AdapterLatencyMs) == DriverOk) return SettingTaken;
    AppendStatusLine("\r\n FT_SetLatencyTimer Failed");
    return SettingRefused;
}

int SetAdapterEventChar() {
    if (DrvSetChars(AdapterHandle, EventCharCr, 1, 0, 0) == DriverOk) return SettingTaken;
    AppendStatusLine("\r\n FT_SetChars Failed");
    return SettingRefused;
}

void SendBreakPulse() {
    if (AdapterHandle) DrvSetBreakOn(AdapterHandle);
    HostSleep(BreakPulseMs);
    if (AdapterHandle) DrvSetBreakOff(AdapterHandle);
}

void CloseAdapter() {
    if (AdapterHandle) DrvClose(AdapterHandle);
    AdapterHandle = nullptr;
}

void ResetAdapterState() { AdapterHandle = nullptr; }
