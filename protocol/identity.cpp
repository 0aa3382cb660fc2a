// Reading the device's identity words, the "ID " line, and the bridge request.
#include "protocol/identity.h"

#include <cstdio>
#include <cstring>

#include "pane/status_pane.h"
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_state.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "link/probe.h"
#include "outlet/attempt_events.h"
#include "protocol/protocol_state.h"
#include "protocol/try_cause.h"

namespace {
constexpr uint8_t IdentityCode = '1';
// R1, then five words each behind a byte we do not read.
constexpr uint32_t IdentityPayloadLength = 17;

// Puts a stored request frame (its length byte, then its bytes) into TxFrame.
void LoadStoredFrame(const uint8_t* stored) {
    Link.TxLength = stored[0];
    std::memcpy(Link.TxFrame, stored + 1, Link.TxLength);
}

uint16_t PayloadWord(uint32_t k) { return uint16_t(Link.RxBuffer[3 + k] | (Link.RxBuffer[4 + k] << 8)); }

// An accepted reply is an identity only when it is R1 and carries all five
// words; a shorter one would leave words unsent by the device.
bool IsIdentityReply() {
    return Link.RxBuffer[2] >= IdentityPayloadLength && Link.RxBuffer[3] == 'R' && Link.RxBuffer[4] == IdentityCode;
}

void TellIdentityRead() {
    AttemptEvent e{};
    e.Kind = AttemptEventKind::IdentityRead;
    e.Identity.HardwareId = Protocol.DeviceIdentity.HardwareId;
    e.Identity.BootloaderId = Protocol.DeviceIdentity.BootloaderId;
    e.Identity.SoftwareVersion = Protocol.DeviceIdentity.SoftwareVersion;
    e.Identity.Number1 = Protocol.DeviceIdentity.Number1;
    e.Identity.Number2 = Protocol.DeviceIdentity.Number2;
    static_assert(sizeof e.Identity.Text == DeviceIdLength + 1);
    FormatDeviceId(e.Identity.Text);
    Tell(e);
}
}  // namespace

IdentityResult GetDeviceInfo() {
    Link.NoEchoMode = 0;
    for (int attempt = 0; attempt < IdentityTries; ++attempt) {
        // Anew each try: the probe after a failed try leaves its own frame behind.
        LoadStoredFrame(Catalogue.InfoRequestFrame);
        const bool accepted = Transact(ReplyTimeoutMs) == TransactResult::ReplyAccepted;
        if (accepted && IsIdentityReply()) {
            Protocol.DeviceIdentity.HardwareId = PayloadWord(3);
            Protocol.DeviceIdentity.BootloaderId = PayloadWord(6);
            Protocol.DeviceIdentity.SoftwareVersion = PayloadWord(9);
            Protocol.DeviceIdentity.Number1 = PayloadWord(12);
            Protocol.DeviceIdentity.Number2 = PayloadWord(15);
            TellIdentityRead();
            return IdentityResult::IdentityRead;
        }
        Protocol.LastTryCause = TryCause(accepted);
        // The line may or may not echo; the next try asks the other way.
        Link.NoEchoMode = Link.NoEchoMode ? 0 : 1;
        ProbeDevice();
    }
    Protocol.DeviceIdentity = {};
    AppendStatusLine("Error_GetDeviceInfo !!!");
    return IdentityResult::IdentityNotRead;
}

int FormatDeviceId(char* buf) {
    return std::snprintf(buf, DeviceIdLength + 1, "(%05d:%05d) H:%04X B:%04X S:%04X",
                         int(Protocol.DeviceIdentity.Number1), int(Protocol.DeviceIdentity.Number2),
                         unsigned(Protocol.DeviceIdentity.HardwareId), unsigned(Protocol.DeviceIdentity.BootloaderId),
                         unsigned(Protocol.DeviceIdentity.SoftwareVersion));
}

void ShowDeviceId() {
    if (Protocol.DeviceIdentity.HardwareId == 0) return;
    char line[3 + DeviceIdLength + 1] = "ID ";
    FormatDeviceId(line + 3);
    AppendStatusLine(line);
}

BridgeResult RequestBridge() {
    LoadStoredFrame(Catalogue.BridgeRequestFrame);  // Transact leaves it in place for the repeats
    for (int exchange = 0; exchange < BridgeTries; ++exchange)
        if (Transact(ReplyTimeoutMs) == TransactResult::ReplyAccepted) return BridgeResult::BridgeAnswered;
    return BridgeResult::BridgeNotTaken;
}
