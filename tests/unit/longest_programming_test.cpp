// The worst case of one programming run, the default limit of station
// mode's drain: its arithmetic on an image of the test's own, and the core
// on the simulated line taking no longer than it when no try is accepted.
#include <gtest/gtest.h>

#include "control/longest_programming.h"
#include "fixture.h"
#include "link_helpers.h"
#include "protocol/identity.h"
#include "protocol/programming.h"
#include "protocol/protocol_state.h"
#include "update_helpers.h"
#include "catalogue/catalogue_state.h"

namespace {

struct LongestProgrammingTest : SimFixture {
    void TearDown() override {
        ResetCatalogue();
        SimFixture::TearDown();
    }
};

// Each try: the frame on the wire at 3840 bytes a second, 100 ms for the
// echo, the reply timeout (4000 ms for the slow record), 20 ms of rest and
// the 200 ms pause; five of them per record sent.
TEST_F(LongestProgrammingTest, IsEveryTryOfEverySentRecordOfTheLongestImage) {
    TestCatalogue catalogue;
    // 384, 768 and 192 bytes take 100, 200 and 50 ms on the wire; the
    // records after the StopRecord are never sent.
    TestImage longest(0x1A01, 0x0207, 0x0200);
    longest.Frame(384).Slow(768).Final(192 - 8 - devproto::FinalBodySize).Stop().Frame(3000).End();
    TestImage shorter(0x2501, 0x0207, 0x0200);
    shorter.Frame(384).End();
    catalogue.Put(0, "short", 2, 0, shorter);
    catalogue.Put(3, "long", 2, 0, longest);
    ASSERT_EQ(longest.Bytes[ImageHeaderSize + 2 + 384 + 2 + 768 + 1], 192u);  // the final record as sized
    const uint32_t expected = 5 * (100 + 100 + 1500 + 20 + 200)     // the frame record
                              + 5 * (200 + 100 + 4000 + 20 + 200)   // the slow one
                              + 5 * (50 + 100 + 1500 + 20 + 200);   // the final record
    EXPECT_EQ(LongestProgrammingMsOf(catalogue.Slots, CatalogueSlotCount), expected);
    EXPECT_EQ(LongestProgrammingMsOf(catalogue.Slots, 1), 5u * (100 + 100 + 1500 + 20 + 200));
    EXPECT_EQ(LongestProgrammingMsOf(catalogue.Slots + 1, 2), 0u) << "empty slots take nothing";
    catalogue.Use();
    EXPECT_EQ(LongestProgrammingMs(), expected);
}

// The shipped images (40 records and the final one, as their files hold
// them, each 77,953 bytes), the figure the manual states as the default.
TEST_F(LongestProgrammingTest, OfTheShippedCatalogueIsAboutEightMinutes) {
    EXPECT_EQ(LongestProgrammingMs(), 487'145u);
}

// A record whose echo never comes back whole is tried five times, each try
// running the whole echo window and reply timeout: the core takes what the
// bound says, less only the chip's buffer left on the wire after each write.
TEST_F(LongestProgrammingTest, BoundsTheCoreWhenNoTryIsAccepted) {
    for (const bool slow : {false, true}) {
        StartSim();
        TestCatalogue catalogue;
        TestImage image(0x1A01, 0x0207, 0x0213);
        if (slow) image.Slow(2000).End();
        else image.Frame(2000).End();
        catalogue.Put(0, "one record", 2, 1, image);
        catalogue.Use();
        sim::PlugDevice(DeviceForSlot(0, 0x0100));
        OpenSimAdapter();
        ASSERT_EQ(GetDeviceInfo(), IdentityResult::IdentityRead);
        sim::Line().GarbleEcho = true;
        const uint64_t start = sim::NowMs();
        EXPECT_EQ(ProgramFirmware(), ProgrammingResult::RecordNotAccepted);
        const uint64_t took = sim::NowMs() - start;
        const uint32_t bound = LongestProgrammingMs();
        const uint64_t chipBufferMs = 128 * 1000 / 3840 + 1;
        EXPECT_LE(took, bound) << (slow ? "slow" : "frame");
        EXPECT_GE(took + 5 * (chipBufferMs + 5), bound) << (slow ? "slow" : "frame");
    }
}

}  // namespace
