// One update attempt: the adapter wait, line setup and detection, identity,
// the bridge branch, programming and the final record.
#include "control/attempt.h"

#include <cstring>

#include "pane/status_pane.h"
#include "link/adapter.h"
#include "link/exchange.h"
#include "link/probe.h"
#include "outlet/attempt_report.h"
#include "host/host.h"
#include "protocol/identity.h"
#include "protocol/programming.h"
#include "protocol/selection.h"

// The steps' codes that an attempt passes on as its own.
static_assert(int(AttemptRepeat) == int(DeviceNotDetected) && int(AttemptRepeat) == int(NoEcho),
              "a search without a device, or an unechoed final record, repeats silently");
static_assert(int(AttemptDone) == int(ProgrammingDone) && int(AttemptDone) == int(ReplyAccepted),
              "a finished last step is a finished attempt");

namespace {
constexpr uint32_t UnsupportedTextSize = 5000;

// Returns only with an adapter open. Each round clears the pane and opens
// with messages; between rounds it polls quietly, renewing the messages
// every five seconds.
void WaitForAdapter() {
    for (;;) {
        ClearStatusPane();
        if (OpenAdapter(false) == AdapterOpen) return;
        const uint32_t start = HostTickCount();
        do {
            // Found: the next round clears the pane and opens with its message.
            if (OpenAdapter(true) == AdapterOpen) break;
            HostSleep(AdapterPollMs);
        } while (uint32_t(HostTickCount() - start) < uint32_t(AdapterRenewMs));
    }
}

void AppendText(char* text, const char* piece) {
    const size_t used = std::strlen(text);
    const size_t room = UnsupportedTextSize - 1 - used;
    std::strncat(text, piece, room);
}

// Tells the user which device was found and which ones this build serves.
void ShowUnsupportedDevice() {
    char text[UnsupportedTextSize];
    text[0] = '\0';
    char identity[DeviceIdLength + 1];
    FormatDeviceId(identity);
    AppendText(text, "Firmware for your device is not included.");
    AppendText(text, "\r\n");
    AppendText(text, "Your device:");
    AppendText(text, " ");
    AppendText(text, identity);
    AppendText(text, "\r\n\r\n");
    AppendText(text, "Supported devices:");
    AppendText(text, "\r\n");
    ListSupportedDevices(text, UnsupportedTextSize);
    HostShowError(text, "Unsupported device");
}

// The directly connected unit took the bridge request: the device behind it
// is identified, programmed and finalised first.
int UpdateBridgedDevice() {
    AppendStatusLine("Bridge mode activated");
    ReportAttemptFact(AttemptFact::BridgeMode, 0);
    int r = SearchDevice(1);
    if (r != DeviceDetected) return r;
    r = GetDeviceInfo();
    if (r != IdentityRead) return r;
    ShowDeviceId();
    FinalRecord.Count = 0;
    r = ProgramFirmware();
    if (r != ProgrammingDone) return r;  // NoFittingImage here comes back without the message box
    r = GetDeviceInfo();
    if (r != IdentityRead) return r;
    ShowDeviceId();
    return SendFinalRecord();
}
}  // namespace

int RunUpdateAttempt() {
    ReportAttemptFact(AttemptFact::Started, 0);
    WaitForAdapter();
    ReportAttemptFact(AttemptFact::AdapterOpen, 0);

    if (AdapterHandle) SetAdapterLatency();
    if (AdapterHandle) SetAdapterEventChar();
    SendBreakPulse();

    int r = SearchDevice(SearchWindows);
    if (r != DeviceDetected) return r;
    ReportAttemptFact(AttemptFact::DeviceFound, 0);
    r = GetDeviceInfo();
    if (r != IdentityRead) return r;
    ShowDeviceId();

    const int bridge = RequestBridge();
    if (bridge == BridgeAnswered) {
        r = UpdateBridgedDevice();
        ReportAttemptFact(AttemptFact::BridgedDone, r);
        if (r != AttemptDone) return r;
    }

    // Wakes the device on the line again (in bridge mode: the unit itself).
    SendBreakPulse();
    HostSleep(AfterBridgeBreakMs);

    r = GetDeviceInfo();
    if (r != IdentityRead) return r;
    if (bridge == BridgeAnswered) ShowDeviceId();

    FinalRecord.Count = 0;
    r = ProgramFirmware();
    if (r == NoFittingImage) {
        ShowUnsupportedDevice();
        return NoFittingImage;
    }
    if (r != ProgrammingDone) return r;
    r = GetDeviceInfo();
    if (r != IdentityRead) return r;
    ShowDeviceId();
    return SendFinalRecord();
}
