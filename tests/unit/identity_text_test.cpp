// The identity text of the record, the report and the record generator is
// the pane's: FormatIdentityText equal to FormatDeviceId on the edges of
// every word.
#include <gtest/gtest.h>

#include <string>

#include "protocol/identity.h"
#include "protocol/protocol_state.h"
#include "record/identity_text.h"

TEST(IdentityText, IsThePanesIdentityTextOnEveryEdge) {
    struct Case {
        DeviceIdentityWords Words;
        const char* Text;  // where the case pins it literally
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, "(00000:00000) H:0000 B:0000 S:0000"},
        {{65535, 65535, 65535, 65535, 65535}, "(65535:65535) H:FFFF B:FFFF S:FFFF"},
        {{0x1A2B, 0x000B, 0, 7, 1234}, "(00007:01234) H:1A2B B:000B S:0000"},
        {{0x00FF, 0xFF00, 0x8000, 9999, 10000}, "(09999:10000) H:00FF B:FF00 S:8000"},
        {{0x000A, 0x0010, 0xABCD, 1, 65534}, nullptr},
        {{0x1A01, 0x0207, 0x0212, 2024, 7}, "(02024:00007) H:1A01 B:0207 S:0212"},
    };
    const DeviceIdentityWords kept = Protocol.DeviceIdentity;
    for (const Case& c : cases) {
        const DeviceIdentityWords& w = c.Words;
        Protocol.DeviceIdentity = w;
        char pane[DeviceIdLength + 1];
        FormatDeviceId(pane);
        char text[IdentityTextSize];
        EXPECT_EQ(FormatIdentityText(w.Number1, w.Number2, w.HardwareId, w.BootloaderId, w.SoftwareVersion, text),
                  DeviceIdLength);
        EXPECT_STREQ(text, pane);
        if (c.Text) {
            EXPECT_STREQ(text, c.Text);
        }
    }
    Protocol.DeviceIdentity = kept;
}
