// Reading the device's identity words, the "ID " line, and the bridge request.
#include "protocol/identity.h"

#include <cstdio>
#include <cstring>

#include "pane/status_pane.h"
#include "catalogue/catalogue.h"
#include "link/exchange.h"
#include "link/probe.h"
#include "outlet/attempt_events.h"
#include "protocol/try_cause.h"

DeviceIdentityWords DeviceIdentity = {};

namespace {
constexpr uint8_t IdentityCode = '1';
// R1, then five words each behind a byte we do not read.
constexpr uint32_t IdentityPayloadLength = 17;

// Puts a stored request frame (its length byte, then its bytes) into TxFrame.
void LoadStoredFrame(const uint8_t* stored) {
    TxLength = stored[0];
    std::memcpy(TxFrame, stored + 1, TxLength);
}

uint16_t PayloadWord(uint32_t k) { return uint16_t(RxBuffer[3 + k] | (RxBuffer[4 + k] << 8)); }

// An accepted reply is an identity only when it is R1 and carries all five
// words; a shorter one would leave words unsent by the device.
bool IsIdentityReply() {
    return RxBuffer[2] >= IdentityPayloadLength && RxBuffer[3] == 'R' && RxBuffer[4] == IdentityCode;
}

void TellIdentityRead() {
    AttemptEvent e{};
    e.Kind = AttemptEventKind::IdentityRead;
    e.Identity.HardwareId = DeviceIdentity.HardwareId;
    e.Identity.BootloaderId = DeviceIdentity.BootloaderId;
    e.Identity.SoftwareVersion = DeviceIdentity.SoftwareVersion;
    e.Identity.Number1 = DeviceIdentity.Number1;
    e.Identity.Number2 = DeviceIdentity.Number2;
    static_assert(sizeof e.Identity.Text == DeviceIdLength + 1);
    FormatDeviceId(e.Identity.Text);
    Tell(e);
}
}  // namespace

IdentityResult GetDeviceInfo() {
    NoEchoMode = 0;
    for (int attempt = 0; attempt < IdentityTries; ++attempt) {
        // Anew each try: the probe after a failed try leaves its own frame behind.
        LoadStoredFrame(InfoRequestFrame);
        const bool accepted = Transact(ReplyTimeoutMs) == ReplyAccepted;
        if (accepted && IsIdentityReply()) {
            DeviceIdentity.HardwareId = PayloadWord(3);
            DeviceIdentity.BootloaderId = PayloadWord(6);
            DeviceIdentity.SoftwareVersion = PayloadWord(9);
            DeviceIdentity.Number1 = PayloadWord(12);
            DeviceIdentity.Number2 = PayloadWord(15);
            TellIdentityRead();
            return IdentityRead;
        }
        LastTryCause = TryCause(accepted);
        // The line may or may not echo; the next try asks the other way.
        NoEchoMode = NoEchoMode ? 0 : 1;
        ProbeDevice();
    }
    DeviceIdentity = {};
    AppendStatusLine("Error_GetDeviceInfo !!!");
    return IdentityNotRead;
}

int FormatDeviceId(char* buf) {
    return std::snprintf(buf, DeviceIdLength + 1, "(%05d:%05d) H:%04X B:%04X S:%04X",
                         int(DeviceIdentity.Number1), int(DeviceIdentity.Number2),
                         unsigned(DeviceIdentity.HardwareId), unsigned(DeviceIdentity.BootloaderId),
                         unsigned(DeviceIdentity.SoftwareVersion));
}

void ShowDeviceId() {
    if (DeviceIdentity.HardwareId == 0) return;
    char line[3 + DeviceIdLength + 1] = "ID ";
    FormatDeviceId(line + 3);
    AppendStatusLine(line);
}

BridgeResult RequestBridge() {
    LoadStoredFrame(BridgeRequestFrame);  // Transact leaves it in place for the repeats
    for (int exchange = 0; exchange < BridgeTries; ++exchange)
        if (Transact(ReplyTimeoutMs) == ReplyAccepted) return BridgeAnswered;
    return BridgeNotTaken;
}

void ResetIdentityState() {
    DeviceIdentity = {};
    LastTryCause = Cause::None;
}
