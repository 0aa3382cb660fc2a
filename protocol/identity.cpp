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
// Where the five words stand in the payload, R1 first, each word behind a
// byte we do not read.
constexpr uint32_t HardwareIdAt = 3, BootloaderIdAt = 6, SoftwareVersionAt = 9, Number1At = 12, Number2At = 15;

// Puts a stored request frame (its length byte, then its bytes) into TxFrame.
void LoadStoredFrame(const uint8_t* stored) {
    Link.TxLength = stored[0];
    std::memcpy(Link.TxFrame, stored + 1, Link.TxLength);
}

uint32_t PayloadLength() { return Link.RxBuffer[2]; }

// The payload word at k, low byte first; 0 unless the payload carries both
// its bytes. Past the payload RxBuffer holds the CRC, then whatever an
// earlier frame or echo left there, never the device's word.
uint16_t PayloadWord(uint32_t k) {
    if (k + 2 > PayloadLength()) return 0;
    return uint16_t(Link.RxBuffer[3 + k] | (Link.RxBuffer[4 + k] << 8));
}

// An accepted reply is the identity when its payload begins with R1, whatever
// its length; the words a short one does not carry are 0.
bool IsIdentityReply() {
    return PayloadLength() >= 2 && Link.RxBuffer[3] == 'R' && Link.RxBuffer[4] == IdentityCode;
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
            Protocol.DeviceIdentity.HardwareId = PayloadWord(HardwareIdAt);
            Protocol.DeviceIdentity.BootloaderId = PayloadWord(BootloaderIdAt);
            Protocol.DeviceIdentity.SoftwareVersion = PayloadWord(SoftwareVersionAt);
            Protocol.DeviceIdentity.Number1 = PayloadWord(Number1At);
            Protocol.DeviceIdentity.Number2 = PayloadWord(Number2At);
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
