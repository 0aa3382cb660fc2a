// The adapter check's steps on the virtual clock: after the identity, what
// an update would do with the device on the line, chosen as an update
// chooses it, without a byte more on the line.
#include <gtest/gtest.h>

#include <string>

#include "control/line_check.h"
#include "fixture.h"
#include "update_helpers.h"

namespace {

struct FirmwareCase {
    const char* Name;
    sim::DeviceConfig Device;
    CheckVerdict Verdict;
    std::string Image;  // WouldProgram: "NAME MM.mm"
};
void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << c.Name; }

sim::DeviceConfig UnknownModel() {
    sim::DeviceConfig d = OutdatedDeviceForSlot(0);
    d.HardwareId = 0x7777;
    return d;
}

sim::DeviceConfig NewerThanTheCatalogue() {
    return DeviceForSlot(0, uint16_t(ImageSoftwareVersion(ShippedCatalogue[0].Image) + 1));
}

class CheckedFirmwareTest : public SimFixture, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(CheckedFirmwareTest, IsWhatAnUpdateWouldDoAndSendsNothing) {
    const FirmwareCase& c = GetParam();
    sim::PlugDevice(c.Device);
    OpenedAdapter adapter;
    ASSERT_EQ(OpenCheckedAdapter(&adapter), CheckOpenResult::CheckAdapterOpen);
    ASSERT_TRUE(LookForDevice());
    ReadIdentity identity;
    ASSERT_TRUE(ReadCheckedIdentity(&identity));
    const size_t writes = sim::Writes().size();

    const CheckedFirmware checked = ChooseCheckedFirmware();

    EXPECT_EQ(checked.Verdict, c.Verdict);
    if (c.Verdict == CheckVerdict::WouldProgram) {
        char image[32];
        std::snprintf(image, sizeof image, "%s %02X.%02X", checked.Name, checked.Major, checked.Minor);
        EXPECT_EQ(image, c.Image);
    }
    EXPECT_EQ(sim::Writes().size(), writes);
    EXPECT_EQ(sim::Device().StagedRecords, 0u);
    EXPECT_EQ(sim::Device().Commits, 0u);
    CloseCheckedAdapter();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, CheckedFirmwareTest,
    ::testing::Values(FirmwareCase{"Outdated", OutdatedDeviceForSlot(0), CheckVerdict::WouldProgram, "ZX-100 English 02.13"},
                      FirmwareCase{"OtherModel", OutdatedDeviceForSlot(4), CheckVerdict::WouldProgram,
                                   "ZX-250 Deutsch 02.13"},
                      FirmwareCase{"UpToDate", DeviceForSlot(0, ImageSoftwareVersion(ShippedCatalogue[0].Image)),
                                   CheckVerdict::UpToDate, ""},
                      FirmwareCase{"UnknownModel", UnknownModel(), CheckVerdict::NoImage, ""},
                      FirmwareCase{"NewerThanTheCatalogue", NewerThanTheCatalogue(), CheckVerdict::NoImage, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
