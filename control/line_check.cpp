// The adapter check's steps, on the link's and the protocol's operations.
#include "control/line_check.h"

#include <cstdio>

#include "link/adapter.h"
#include "link/exchange.h"
#include "link/probe.h"
#include "protocol/identity.h"

// Runs the adapter check on the same link and protocol calls as an update and hands the results
// out in types of its own, so that a front end needs no header of those layers. The steps pass no
// handle to each other but work on state the lower layers keep, so OpenCheckedAdapter comes first
// and CloseCheckedAdapter last.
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

const char* const CheckedAdapterDescription = AdapterDescription;
const uint32_t CheckEchoWindowMs = EchoWindowMs;
const uint32_t CheckDetectionWindowMs = DetectionWindowMs;
const int CheckIdentityTries = IdentityTries;

// The functions below cast results by value, so a code renumbered on one side only must stop the
// build here.
static_assert(int(CheckAdapterOpen) == int(AdapterOpen) && int(CheckDeviceListFailed) == int(DeviceListFailed) &&
              int(CheckAdapterNotOpened) == int(AdapterOpenFailed));
static_assert(int(CheckEchoed) == int(ProbeEchoed) && int(CheckNotEchoed) == int(ProbeNotEchoed) &&
              int(CheckSendFailed) == int(ProbeSendFailed));

CheckOpenResult OpenCheckedAdapter(OpenedAdapter* adapter) {
    const OpenAdapterResult r = OpenAdapter(true);
    // After a failed open *adapter keeps what the caller had in it.
    if (r == AdapterOpen) *adapter = OpenedAdapterFacts;
    return CheckOpenResult(r);
}

void SetUpCheckedLine() {
    SetAdapterLatency();
    SetAdapterEventChar();
}

CheckEchoResult WatchCheckedEcho() { return CheckEchoResult(WatchProbeEcho()); }

bool LookForDevice() { return AwaitDevice() == DeviceDetected; }

bool ReadCheckedIdentity(ReadIdentity* identity) {
    // DeviceIdentity is copied only after a successful request; on false *identity is untouched.
    if (GetDeviceInfo() != IdentityRead) return false;
    identity->HardwareId = DeviceIdentity.HardwareId;
    identity->BootloaderId = DeviceIdentity.BootloaderId;
    identity->SoftwareVersion = DeviceIdentity.SoftwareVersion;
    identity->Number1 = DeviceIdentity.Number1;
    identity->Number2 = DeviceIdentity.Number2;
    FormatDeviceId(identity->Text);
    return true;
}

void CloseCheckedAdapter() { CloseAdapter(); }
