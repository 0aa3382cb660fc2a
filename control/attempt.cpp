// One update attempt: the adapter wait, line setup and detection, identity,
// the bridge branch, programming and the final record.
#include "control/attempt.h"

#include <cstring>

#include "pane/status_pane.h"
#include "link/adapter.h"
#include "link/exchange.h"
#include "link/probe.h"
#include "link/pause.h"
#include "host/host.h"
#include "outlet/attempt_events.h"
#include "protocol/identity.h"
#include "protocol/programming.h"
#include "protocol/selection.h"
#include "link/link_state.h"
#include "protocol/protocol_state.h"
#include "protocol/try_cause.h"

// The steps' codes that an attempt passes on as its own: each step's result
// and the attempt's name for it are one number.
static_assert(int(AttemptResult::AttemptRepeat) == int(DetectionResult::DeviceNotDetected) &&
                  int(AttemptResult::AttemptRepeat) == int(TransactResult::NoEcho),
              "a search without a device, or an unechoed final record, repeats silently");
static_assert(int(AttemptResult::AttemptDone) == int(ProgrammingResult::ProgrammingDone) &&
                  int(AttemptResult::AttemptDone) == int(TransactResult::ReplyAccepted),
              "a finished last step is a finished attempt");
static_assert(int(AttemptResult::FinalRecordUnacknowledged) == int(TransactResult::NoValidReply));
static_assert(int(AttemptResult::DeviceIdentityNotRead) == int(IdentityResult::IdentityNotRead));
static_assert(int(AttemptResult::NoImageForDevice) == int(ProgrammingResult::NoFittingImage));
static_assert(int(AttemptResult::DeviceAlreadyUpToDate) == int(ProgrammingResult::AlreadyUpToDate));
static_assert(int(AttemptResult::FirmwareRecordRefused) == int(ProgrammingResult::RecordNotAccepted));
static_assert(int(StepCode::BridgeNotTakenCode) == int(BridgeResult::BridgeNotTaken));
static_assert(int(StepCode::DeviceListFailedCode) == int(OpenAdapterResult::DeviceListFailed) &&
              int(StepCode::AdapterOpenFailedCode) == int(OpenAdapterResult::AdapterOpenFailed));

namespace {
constexpr uint32_t UnsupportedTextSize = 5000;

// Returns only with an adapter open. Each round clears the pane and opens
// with messages; between rounds it polls quietly, renewing the messages
// every five seconds.
void WaitForAdapter() {
    for (;;) {
        ClearStatusPane();
        if (OpenAdapter(false) == OpenAdapterResult::AdapterOpen) return;
        const uint32_t start = HostTickCount();
        do {
            // Found: the next round clears the pane and opens with its message.
            if (OpenAdapter(true) == OpenAdapterResult::AdapterOpen) break;
            Pause(SleepReason::AdapterPoll, AdapterPollMs);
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

// A step's result as the attempt passes it on: its number (tied to the
// attempt's names above), for the steps whose codes end an attempt.
AttemptResult PassedOn(DetectionResult r) { return AttemptResult(int(r)); }
AttemptResult PassedOn(IdentityResult r) { return AttemptResult(int(r)); }
AttemptResult PassedOn(ProgrammingResult r) { return AttemptResult(int(r)); }
AttemptResult PassedOn(TransactResult r) { return AttemptResult(int(r)); }

// The directly connected unit took the bridge request: the device behind it
// is identified, programmed and finalised first.
AttemptResult UpdateBridgedDevice() {
    AppendStatusLine("Bridge mode activated");
    TellStep(AttemptEventKind::BridgeTaken);
    const DetectionResult found = SearchDevice(1);
    if (found != DetectionResult::DeviceDetected) return PassedOn(found);
    IdentityResult identity = GetDeviceInfo();
    if (identity != IdentityResult::IdentityRead) return PassedOn(identity);
    ShowDeviceId();
    Protocol.FinalRecord.Count = 0;
    const ProgrammingResult programmed = ProgramFirmware();
    // NoFittingImage here comes back without the message box.
    if (programmed != ProgrammingResult::ProgrammingDone) return PassedOn(programmed);
    identity = GetDeviceInfo();
    if (identity != IdentityResult::IdentityRead) return PassedOn(identity);
    ShowDeviceId();
    return PassedOn(SendFinalRecord());
}

// The attempt's steps; RunUpdateAttempt tells how they ended.
AttemptResult RunAttemptSteps() {
    WaitForAdapter();

    if (Link.AdapterHandle) SetAdapterLatency();
    if (Link.AdapterHandle) SetAdapterEventChar();
    SendBreakPulse();

    const DetectionResult found = SearchDevice(SearchWindows);
    if (found != DetectionResult::DeviceDetected) return PassedOn(found);
    TellDeviceFound();
    IdentityResult identity = GetDeviceInfo();
    if (identity != IdentityResult::IdentityRead) return PassedOn(identity);
    ShowDeviceId();

    const BridgeResult bridge = RequestBridge();
    if (bridge == BridgeResult::BridgeAnswered) {
        const AttemptResult bridged = UpdateBridgedDevice();
        TellEnd(AttemptEventKind::BridgedDone, OutcomeCode(bridged), bridged == AttemptResult::AttemptDone ? Cause::None : Protocol.LastTryCause);
        if (bridged != AttemptResult::AttemptDone) return bridged;
    }

    // Wakes the device on the line again (in bridge mode: the unit itself).
    SendBreakPulse();
    Pause(SleepReason::AfterBridgeBreak, AfterBridgeBreakMs);

    identity = GetDeviceInfo();
    if (identity != IdentityResult::IdentityRead) return PassedOn(identity);
    if (bridge == BridgeResult::BridgeAnswered) ShowDeviceId();

    Protocol.FinalRecord.Count = 0;
    const ProgrammingResult programmed = ProgramFirmware();
    if (programmed == ProgrammingResult::NoFittingImage) {
        ShowUnsupportedDevice();
        return AttemptResult::NoImageForDevice;
    }
    if (programmed != ProgrammingResult::ProgrammingDone) return PassedOn(programmed);
    identity = GetDeviceInfo();
    if (identity != IdentityResult::IdentityRead) return PassedOn(identity);
    ShowDeviceId();
    return PassedOn(SendFinalRecord());
}

// The cause an ended attempt is told with: for a failure of a request's tries
// the cause of its last try; none for a finish, a device that needs nothing,
// or a search that found none.
Cause CauseOfEnd(AttemptResult r) {
    switch (r) {
    case AttemptResult::FinalRecordUnacknowledged:
    case AttemptResult::DeviceIdentityNotRead:
    case AttemptResult::FirmwareRecordRefused:
        return Protocol.LastTryCause;
    case AttemptResult::AttemptRepeat:
        return Protocol.LastTryCause;  // the final record unechoed, or none if no device was found
    default:
        return Cause::None;
    }
}
}  // namespace

AttemptResult RunUpdateAttempt() {
    Protocol.LastTryCause = Cause::None;
    TellStep(AttemptEventKind::AttemptStarted);
    const AttemptResult r = RunAttemptSteps();
    TellEnd(AttemptEventKind::AttemptEnded, OutcomeCode(r), CauseOfEnd(r));
    return r;
}
