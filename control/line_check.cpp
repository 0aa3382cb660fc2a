// The adapter check's steps, on the link's and the protocol's operations.
#include "control/line_check.h"

#include <cstdio>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_state.h"
#include "link/adapter.h"
#include "link/exchange.h"
#include "link/probe.h"
#include "link/link_state.h"
#include "protocol/identity.h"
#include "protocol/protocol_state.h"
#include "protocol/selection.h"

// Runs the adapter check as thin steps over the same link and protocol operations an update uses,
// turning their results into the check's own types. The steps share state: the link's facts are
// filled by the open, and the protocol's identity by the identity request. A caller therefore
// opens first, sets up the line, reads the identity before asking for a firmware choice, and
// closes last.
const WantedLineSettings WantedLine = {
    .BaudRate = LineBaudRate,
    .DataBits = 8,
    .StopBits = 0,
    .Parity = 0,
    .FlowControl = 0,
    .LatencyMs = AdapterLatencyMs,
    .EventChar = EventCharCr,
    .ErrorCharEnabled = false,
};

// These const objects have external linkage only because the included header declares them extern.
const char* const CheckedAdapterDescription = AdapterDescription;
const uint32_t CheckEchoWindowMs = EchoWindowMs;
const uint32_t CheckDetectionWindowMs = DetectionWindowMs;
const int CheckIdentityTries = IdentityTries;

// The check passes the link's codes on under its own names.
static_assert(int(CheckOpenResult::CheckAdapterOpen) == int(OpenAdapterResult::AdapterOpen) &&
              int(CheckOpenResult::CheckDeviceListFailed) == int(OpenAdapterResult::DeviceListFailed) &&
              int(CheckOpenResult::CheckAdapterNotOpened) == int(OpenAdapterResult::AdapterOpenFailed));
// The casts below keep the number, so a code added to the link needs a name and a line here; the
// cast alone would compile without them.
static_assert(int(CheckEchoResult::CheckEchoed) == int(ProbeEchoResult::ProbeEchoed) &&
              int(CheckEchoResult::CheckNotEchoed) == int(ProbeEchoResult::ProbeNotEchoed) &&
              int(CheckEchoResult::CheckSendFailed) == int(ProbeEchoResult::ProbeSendFailed));

CheckOpenResult OpenCheckedAdapter(OpenedAdapter* adapter) {
    const OpenAdapterResult r = OpenAdapter(true);
    // On failure the caller's struct is left unwritten.
    if (r == OpenAdapterResult::AdapterOpen) *adapter = Link.OpenedAdapterFacts;
    return CheckOpenResult(r);
}

void SetUpCheckedLine() {
    SetAdapterLatency();
    SetAdapterEventChar();
}

CheckEchoResult WatchCheckedEcho() { return CheckEchoResult(WatchProbeEcho()); }

// Every result other than a detected device comes back as false.
bool LookForDevice() { return AwaitDevice() == DetectionResult::DeviceDetected; }

bool ReadCheckedIdentity(ReadIdentity* identity) {
    if (GetDeviceInfo() != IdentityResult::IdentityRead) return false;
    identity->HardwareId = Protocol.DeviceIdentity.HardwareId;
    identity->BootloaderId = Protocol.DeviceIdentity.BootloaderId;
    identity->SoftwareVersion = Protocol.DeviceIdentity.SoftwareVersion;
    identity->Number1 = Protocol.DeviceIdentity.Number1;
    identity->Number2 = Protocol.DeviceIdentity.Number2;
    FormatDeviceId(identity->Text);
    return true;
}

CheckedFirmware ChooseCheckedFirmware() {
    static_assert(sizeof CheckedFirmware{}.Name == SlotNameSize);
    // Zeroed, so the name is empty and the version 0.0 unless an image is chosen.
    CheckedFirmware checked{};
    const FirmwareChoice choice = SelectFirmware();
    if (choice == FirmwareChoice::DeviceUpToDate) checked.Verdict = CheckVerdict::UpToDate;
    else if (!IsSlot(choice)) checked.Verdict = CheckVerdict::NoImage;
    else {
        // Reached only once both non-slot answers are excluded, so the choice is a valid index.
        const CatalogueSlot& slot = Catalogue.FirmwareCatalogue[ChosenSlot(choice)];
        checked.Verdict = CheckVerdict::WouldProgram;
        CopySlotName(slot, checked.Name);
        // The minor byte comes first: bytes 4, 2 give version 2.4.
        checked.Major = slot.Version[1];
        checked.Minor = slot.Version[0];
    }
    return checked;
}

void CloseCheckedAdapter() { CloseAdapter(); }
