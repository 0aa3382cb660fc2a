// Opening the FT232R by its description, its line settings, the break pulse
// and the close.
#include "link/adapter.h"

#include <cstdlib>
#include <cstring>

#include "pane/status_pane.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "link/pause.h"
#include "host/host.h"
#include "outlet/attempt_events.h"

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

void CopyField(char* out, size_t size, const char* field, size_t fieldSize) {
    size_t n = 0;
    while (n < fieldSize && n + 1 < size && field[n]) ++n;
    std::memcpy(out, field, n);
    out[n] = '\0';
}

// What the open adapter is, as the device list the open fetched shows it:
// the first node with the description opened by, as the driver opens the
// first that has it; else the first node (a port named to the backend).
void TellAdapterOpened(const DeviceListNode* list, uint32_t count) {
    AttemptEvent e{};
    e.Kind = AttemptEventKind::AdapterOpened;
    const DeviceListNode* node = nullptr;
    for (uint32_t i = 0; list && i < count && !node; ++i)
        if (std::strncmp(list[i].Description, AdapterDescription, sizeof list[i].Description) == 0)
            node = &list[i];
    if (!node && list && count > 0) node = &list[0];
    if (node) {
        CopyField(e.Adapter.SerialNumber, sizeof e.Adapter.SerialNumber, node->SerialNumber,
                  sizeof node->SerialNumber);
        CopyField(e.Adapter.Description, sizeof e.Adapter.Description, node->Description,
                  sizeof node->Description);
    }
    Link.OpenedAdapterFacts = e.Adapter;
    Tell(e);
}

// Turns the break off when the pulse's sleep unwinds, so that no way out of
// the pulse leaves the line held in break.
struct BreakOffOnUnwind {
    bool Armed = true;
    ~BreakOffOnUnwind() {
        if (Armed && Link.AdapterHandle) DrvSetBreakOff(Link.AdapterHandle);
    }
};
}  // namespace

OpenAdapterResult OpenAdapter(bool quiet) {
    CloseAdapter();

    uint32_t count = 0;
    if (DrvCreateDeviceList(&count) != DriverOk) {
        AppendStatusLine("Error USB adapter invalid");
        return OpenAdapterResult::DeviceListFailed;
    }

    DeviceListNode* list = nullptr;
    uint32_t listed = 0;  // the nodes the last good fetch filled
    if (count > 0) {
        list = AllocateList(count);
        for (int pass = 1; pass <= DeviceListPasses && list; ++pass) {
            uint32_t fetched = count;
            listed = 0;
            if (DrvGetDeviceList(list, &fetched) != DriverOk) {
                AppendStatusLine("Error FT_GetDeviceInfoList");
                // The nodes hold nothing defined after a failed fetch: the
                // device ID counts as missing.
                list[0].Id = 0;
            } else {
                listed = fetched < count ? fetched : count;
                if (fetched == 0 || list[0].Id != 0) break;
            }
            // The driver has not read the adapter's ID yet: opening every COM
            // port makes it look again. The tenth pass ends after its refresh.
            SweepComPorts();
            std::free(list);
            count = 0;
            listed = 0;
            DrvCreateDeviceList(&count);
            list = AllocateList(count);
        }
    }

    if (DrvOpenEx(AdapterDescription, OpenByDescription, &Link.AdapterHandle) != DriverOk) {
        Link.AdapterHandle = nullptr;
        if (!quiet) {
            AppendStatusLine("USB adapter connection - Failed");
            AppendStatusLine("Insert USB adapter please.");
        }
    } else {
        if (DrvSetFlowControl(Link.AdapterHandle, 0, 0, 0) != DriverOk)
            AppendStatusLine("Error FT_SetFlowControl Failed");
        if (DrvSetDataCharacteristics(Link.AdapterHandle, 8, 0, 0) != DriverOk)
            AppendStatusLine("Error FT_SetDataCharacteristics Failed");
        if (DrvSetBaudRate(Link.AdapterHandle, LineBaudRate) != DriverOk)
            AppendStatusLine("Error FT_SetBaudRate Failed");
    }

    if (!Link.AdapterHandle) {
        std::free(list);
        return OpenAdapterResult::AdapterOpenFailed;
    }

    Link.LinkFault = 0;
    AppendStatusLine("USB adapter o.k.");
    TellAdapterOpened(list, listed);
    std::free(list);
    return OpenAdapterResult::AdapterOpen;
}

int SweepComPorts() {
    int opened = 0;
    for (unsigned n = 1; n <= LastComPort; ++n)
        if (HostProbeSerialPort(n)) ++opened;
    return opened;
}

AdapterSettingResult SetAdapterLatency() {
    if (DrvSetLatencyTimer(Link.AdapterHandle, AdapterLatencyMs) == DriverOk)
        return AdapterSettingResult::SettingTaken;
    AppendStatusLine("\r\n FT_SetLatencyTimer Failed");
    return AdapterSettingResult::SettingRefused;
}

AdapterSettingResult SetAdapterEventChar() {
    if (DrvSetChars(Link.AdapterHandle, EventCharCr, 1, 0, 0) == DriverOk)
        return AdapterSettingResult::SettingTaken;
    AppendStatusLine("\r\n FT_SetChars Failed");
    return AdapterSettingResult::SettingRefused;
}

void SendBreakPulse() {
    if (Link.AdapterHandle) DrvSetBreakOn(Link.AdapterHandle);
    BreakOffOnUnwind guard;
    Pause(SleepReason::BreakPulse, BreakPulseMs);
    guard.Armed = false;
    if (Link.AdapterHandle) DrvSetBreakOff(Link.AdapterHandle);
}

void CloseAdapter() {
    if (Link.AdapterHandle) DrvClose(Link.AdapterHandle);
    Link.AdapterHandle = nullptr;
}
