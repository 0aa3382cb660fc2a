// Choosing the image for the device, with the lines it shows, and the list
// of supported devices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pane/status_pane.h"
#include "catalogue/catalogue.h"
#include "protocol/identity.h"
#include "protocol/selection.h"
#include "test_catalogue.h"
#include "protocol/protocol_state.h"
#include "catalogue/catalogue_state.h"

namespace {

std::vector<std::string>& Shown() {
    static std::vector<std::string> lines;
    return lines;
}
void Record(void*, const char* text, bool replaced) {
    if (text && !replaced) Shown().push_back(text);
}

struct SelectionTest : ::testing::Test {
    void SetUp() override {
        ClearStatusPane();
        Shown().clear();
        SetStatusPaneObserver(Record, nullptr);
        Protocol.DeviceIdentity = {};
    }
    void TearDown() override {
        SetStatusPaneObserver(nullptr, nullptr);
        Protocol.DeviceIdentity = {};
        ResetCatalogue();
    }
};

// One catalogue entry in short form. Marker and the three 16-bit values go into the image header,
// which selection compares; Name, Minor and Major go into the slot and are only shown. The two
// versions are independent: an image of software 0x0300 with Minor 0x0A and Major 0x02 is
// announced as "02.0A". Minor comes before Major, as in the call to Fill.
struct SlotSetup {
    int Slot;
    const char* Name;
    uint8_t Marker;
    uint16_t HardwareId, BootloaderId, SoftwareVersion;
    uint8_t Minor, Major;
};

struct SelectionCase {
    const char* Name;
    std::vector<SlotSetup> Slots;
    uint16_t DeviceHardware, DeviceBootloader, DeviceSoftware;
    FirmwareChoice Result;
    std::vector<std::string> Lines;
};

constexpr uint16_t Hw = 0x1A01, Bl = 0x0207;

TEST_F(SelectionTest, PicksTheFirstFittingSlotAndShowsItsNameAndVersion) {
    const SelectionCase cases[] = {
        {"older device software: the slot", {{2, "ZX-100 EN", 1, Hw, Bl, 0x0213, 0x13, 0x02}}, Hw, Bl, 0x0212, SlotChoice(2),
         {"ZX-100 EN ver. 02.13"}},
        {"same software: up to date, with its line", {{2, "ZX-100 EN", 1, Hw, Bl, 0x0213, 0x13, 0x02}}, Hw, Bl,
         0x0213, FirmwareChoice::DeviceUpToDate, {"ZX-100 EN ver. 02.13"}},
        {"newer device software: no image, no line", {{2, "ZX-100 EN", 1, Hw, Bl, 0x0213, 0x13, 0x02}}, Hw, Bl,
         0x0214, FirmwareChoice::NoMatchingImage, {}},
        {"two fitting slots: the lower one",
         {{0, "Other", 1, 0x1A02, Bl, 0x0500, 1, 1}, {1, "First", 1, Hw, Bl, 0x0300, 0x00, 0x03},
          {4, "Better", 1, Hw, Bl, 0x0400, 0x00, 0x04}},
         Hw, Bl, 0x0100, SlotChoice(1), {"First ver. 03.00"}},
        {"bootloader differs", {{0, "A", 1, Hw, 0x0208, 0x0300, 0, 3}}, Hw, Bl, 0x0100, FirmwareChoice::NoMatchingImage, {}},
        {"hardware differs", {{0, "A", 1, 0x1A02, Bl, 0x0300, 0, 3}}, Hw, Bl, 0x0100, FirmwareChoice::NoMatchingImage, {}},
        {"versions compared unsigned", {{3, "High", 1, Hw, Bl, 0x8000, 0, 0x80}}, Hw, Bl, 0x7FFF, SlotChoice(3),
         {"High ver. 80.00"}},
        {"invalid marker reported, the next slot fits",
         {{0, "Broken", 0x07, Hw, Bl, 0x0300, 0, 3}, {1, "Good", 1, Hw, Bl, 0x0300, 0x0A, 0x02}}, Hw, Bl, 0x0100, SlotChoice(1),
         {"Error - pu[0]!=0x01 (07)", "Good ver. 02.0A"}},
        {"invalid marker in upper-case hexadecimal", {{5, "Broken", 0xAB, Hw, Bl, 0x0300, 0, 3}}, Hw, Bl, 0x0100,
         FirmwareChoice::NoMatchingImage, {"Error - pu[0]!=0x01 (AB)"}},
        {"invalid marker after the fitting slot is never reached",
         {{0, "Good", 1, Hw, Bl, 0x0300, 0, 3}, {1, "Broken", 0x00, Hw, Bl, 0x0300, 0, 3}}, Hw, Bl, 0x0100, SlotChoice(0),
         {"Good ver. 03.00"}},
        {"skip marker passed over without a word",
         {{0, "Skipped", SkippedImageMarker, Hw, Bl, 0x0300, 0, 3}, {1, "Good", 1, Hw, Bl, 0x0300, 0, 3}}, Hw, Bl,
         0x0100, SlotChoice(1), {"Good ver. 03.00"}},
        {"only a skipped slot fits", {{0, "Skipped", SkippedImageMarker, Hw, Bl, 0x0300, 0, 3}}, Hw, Bl, 0x0100,
         FirmwareChoice::NoMatchingImage, {}},
        {"wildcard image fits a newer device", {{1, "Any", 1, Hw, Bl, WildcardVersion, 0x01, 0x09}}, Hw, Bl, 0xFFFF, SlotChoice(1),
         {"Any ver. 09.01"}},
        {"wildcard image fits an older device", {{1, "Any", 1, Hw, Bl, WildcardVersion, 0x01, 0x09}}, Hw, Bl, 0x0001,
         SlotChoice(1), {"Any ver. 09.01"}},
        {"device reporting the wildcard against a wildcard image: up to date",
         {{1, "Any", 1, Hw, Bl, WildcardVersion, 0x01, 0x09}}, Hw, Bl, WildcardVersion, FirmwareChoice::DeviceUpToDate,
         {"Any ver. 09.01"}},
        {"device reporting the wildcard against an older image", {{1, "Old", 1, Hw, Bl, 0xFEEC, 0, 1}}, Hw, Bl,
         WildcardVersion, FirmwareChoice::NoMatchingImage, {}},
        {"empty catalogue", {}, Hw, Bl, 0x0100, FirmwareChoice::NoMatchingImage, {}},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Shown().clear();
        OwnCatalogue catalogue;
        for (const SlotSetup& s : c.Slots)
            catalogue.Fill(s.Slot, s.Name, s.Minor, s.Major,
                           ImageWithHeader(s.Marker, s.HardwareId, s.BootloaderId, s.SoftwareVersion));
        Protocol.DeviceIdentity.HardwareId = c.DeviceHardware;
        Protocol.DeviceIdentity.BootloaderId = c.DeviceBootloader;
        Protocol.DeviceIdentity.SoftwareVersion = c.DeviceSoftware;
        EXPECT_EQ(SelectFirmware(), c.Result);
        EXPECT_EQ(Shown(), c.Lines);
    }
}

TEST_F(SelectionTest, InvalidMarkerLineComesAgainAtEverySelection) {
    OwnCatalogue catalogue;
    catalogue.Fill(0, "Broken", 0, 0, ImageWithHeader(0x07, Hw, Bl, 0x0300));
    catalogue.Fill(1, "Good", 0x10, 0x01, ImageWithHeader(1, Hw, Bl, 0x0300));
    Protocol.DeviceIdentity.HardwareId = Hw;
    Protocol.DeviceIdentity.BootloaderId = Bl;
    Protocol.DeviceIdentity.SoftwareVersion = 0x0200;
    EXPECT_EQ(SelectFirmware(), SlotChoice(1));
    EXPECT_EQ(SelectFirmware(), SlotChoice(1));
    Protocol.DeviceIdentity.SoftwareVersion = 0x0300;
    EXPECT_EQ(SelectFirmware(), FirmwareChoice::DeviceUpToDate);
    const std::vector<std::string> expected = {"Error - pu[0]!=0x01 (07)", "Good ver. 01.10",
                                               "Error - pu[0]!=0x01 (07)", "Good ver. 01.10",
                                               "Error - pu[0]!=0x01 (07)", "Good ver. 01.10"};
    EXPECT_EQ(Shown(), expected);
}

// The line each shipped slot shows when it is chosen, written out.
const char* const ShippedSelectedLines[] = {
    "ZX-100 English ver. 02.13", "ZX-100 Deutsch ver. 02.13", "ZX-100 Francais ver. 02.13",
    "ZX-250 English ver. 02.13", "ZX-250 Deutsch ver. 02.13", "ZX-250 Francais ver. 02.13",
};

TEST_F(SelectionTest, ShippedImagesFitTheirOwnHardwareOnly) {
    for (int s = 0; s < 6; ++s) {
        SCOPED_TRACE(s);
        const uint8_t* image = ShippedCatalogue[s].Image;
        Protocol.DeviceIdentity.HardwareId = ImageHardwareId(image);
        Protocol.DeviceIdentity.BootloaderId = ImageBootloaderId(image);
        Protocol.DeviceIdentity.SoftwareVersion = uint16_t(ImageSoftwareVersion(image) - 1);
        Shown().clear();
        EXPECT_EQ(SelectFirmware(), SlotChoice(s));
        EXPECT_EQ(Shown(), std::vector<std::string>{ShippedSelectedLines[s]});
    }
}

// ---- The supported-devices list -----------------------------------------

std::string ListAfterPrefix() {
    char text[5000] = "Supported devices:\r\n";
    // The list is appended to the text already in the buffer, so the buffer must hold a terminated
    // string before the call.
    ListSupportedDevices(text, sizeof text);
    const std::string all = text;
    // An ASSERT cannot be used here, since it returns without a value and this function returns a
    // string.
    EXPECT_EQ(all.rfind("Supported devices:\r\n", 0), 0u) << "the caller's text stays in front";
    return all.substr(std::strlen("Supported devices:\r\n"));
}

TEST_F(SelectionTest, ShippedCatalogueListsFourThenTwoDevices) {
    // The first three entries take 23 + 2 + 23 + 2 + 24 = 74 characters, still within 80, so a
    // fourth joins them. That makes 99, and the line breaks after it.
    EXPECT_EQ(ListAfterPrefix(),
              "ZX-100 English (H:1A01), ZX-100 Deutsch (H:1A02), ZX-100 Francais (H:1A03), "
              "ZX-250 English (H:2501),\r\n"
              "ZX-250 Deutsch (H:2502), ZX-250 Francais (H:2503)");
}

struct ListCase {
    const char* Name;
    std::vector<SlotSetup> Slots;
    std::string Expected;
};

TEST_F(SelectionTest, ListShowsOnlyValidNamedSlotsWithoutStraySeparators) {
    // Unusable slots must leave no separator behind, whether they come first, in between or alone.
    // The two length cases sit on either side of the limit: entries of 19, 19, 18 and 18 with
    // three separators of 2 make 80 and let a fifth entry in, while 19, 19, 19 and 18 make 81 and
    // break at once. The length is checked after an entry is added, so lines can run past 80.
    const ListCase cases[] = {
        {"empty slot 0", {{1, "Alpha", 1, 0x0A0B, Bl, 1, 0, 1}, {2, "Beta", 1, 0x00FF, Bl, 1, 0, 1}},
         "Alpha (H:0A0B), Beta (H:00FF)"},
        {"skipped slot 0",
         {{0, "Skipped", SkippedImageMarker, 0x0001, Bl, 1, 0, 1}, {1, "Alpha", 1, 0x0A0B, Bl, 1, 0, 1}},
         "Alpha (H:0A0B)"},
        {"invalid slot 0 and 3",
         {{0, "Bad", 0x07, 0x0001, Bl, 1, 0, 1}, {1, "Alpha", 1, 0xBEEF, Bl, 1, 0, 1},
          {3, "Bad too", 0x00, 0x0003, Bl, 1, 0, 1}, {6, "Last", 1, 0x1234, Bl, 1, 0, 1}},
         "Alpha (H:BEEF), Last (H:1234)"},
        {"no listable slot",
         {{0, "Skipped", SkippedImageMarker, 1, Bl, 1, 0, 1}, {4, "Bad", 0x02, 1, Bl, 1, 0, 1}}, ""},
        {"empty catalogue", {}, ""},
        {"a line of exactly 80 characters takes one more entry",
         {{0, "aaaaaaaaaa", 1, 0x0001, Bl, 1, 0, 1}, {1, "bbbbbbbbbb", 1, 0x0002, Bl, 1, 0, 1},
          {2, "ccccccccc", 1, 0x0003, Bl, 1, 0, 1}, {3, "ddddddddd", 1, 0x0004, Bl, 1, 0, 1},
          {4, "e", 1, 0x0005, Bl, 1, 0, 1}, {5, "f", 1, 0x0006, Bl, 1, 0, 1}},
         "aaaaaaaaaa (H:0001), bbbbbbbbbb (H:0002), ccccccccc (H:0003), ddddddddd (H:0004), e (H:0005),\r\n"
         "f (H:0006)"},
        {"a line of 81 characters breaks before the next entry",
         {{0, "aaaaaaaaaa", 1, 0x0001, Bl, 1, 0, 1}, {1, "bbbbbbbbbb", 1, 0x0002, Bl, 1, 0, 1},
          {2, "cccccccccc", 1, 0x0003, Bl, 1, 0, 1}, {3, "ddddddddd", 1, 0x0004, Bl, 1, 0, 1},
          {4, "e", 1, 0x0005, Bl, 1, 0, 1}, {5, "f", 1, 0x0006, Bl, 1, 0, 1}},
         "aaaaaaaaaa (H:0001), bbbbbbbbbb (H:0002), cccccccccc (H:0003), ddddddddd (H:0004),\r\n"
         "e (H:0005), f (H:0006)"},
        {"seven names of 15 characters",
         {{0, "AAAAAAAAAAAAAAA", 1, 0x1000, Bl, 1, 0, 1}, {1, "BBBBBBBBBBBBBBB", 1, 0x1001, Bl, 1, 0, 1},
          {2, "CCCCCCCCCCCCCCC", 1, 0x1002, Bl, 1, 0, 1}, {3, "DDDDDDDDDDDDDDD", 1, 0x1003, Bl, 1, 0, 1},
          {4, "EEEEEEEEEEEEEEE", 1, 0x1004, Bl, 1, 0, 1}, {5, "FFFFFFFFFFFFFFF", 1, 0x1005, Bl, 1, 0, 1},
          {6, "GGGGGGGGGGGGGGG", 1, 0x1006, Bl, 1, 0, 1}},
         "AAAAAAAAAAAAAAA (H:1000), BBBBBBBBBBBBBBB (H:1001), CCCCCCCCCCCCCCC (H:1002), "
         "DDDDDDDDDDDDDDD (H:1003),\r\n"
         "EEEEEEEEEEEEEEE (H:1004), FFFFFFFFFFFFFFF (H:1005), GGGGGGGGGGGGGGG (H:1006)"},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.Name);
        OwnCatalogue catalogue;
        for (const SlotSetup& s : c.Slots)
            catalogue.Fill(s.Slot, s.Name, s.Minor, s.Major,
                           ImageWithHeader(s.Marker, s.HardwareId, s.BootloaderId, s.SoftwareVersion));
        EXPECT_EQ(ListAfterPrefix(), c.Expected);
    }
    // Shown is not cleared in the loop, so this one check covers all cases. Unlike SelectFirmware,
    // the list passes over an invalid marker without reporting it.
    EXPECT_TRUE(Shown().empty()) << "the list writes nothing to the pane";
}

TEST_F(SelectionTest, LineBreaksAtTheFirstEntryPastEightyCharacters) {
    // An entry is the name and 9 characters. With names of 10 to 15, three
    // entries stay within 80 characters and four go past: the break follows
    // the fourth. With names of 9, four entries make 78 and a fifth follows.
    struct BreakCase {
        size_t NameLength;
        size_t FirstLineEntries;
    };
    for (const BreakCase c : {BreakCase{9, 5}, BreakCase{10, 4}, BreakCase{12, 4}, BreakCase{15, 4}}) {
        SCOPED_TRACE(c.NameLength);
        OwnCatalogue catalogue;
        // Every slot is filled, so the number of entries on the second line follows from
        // CatalogueSlotCount.
        for (int s = 0; s < CatalogueSlotCount; ++s)
            catalogue.Fill(s, std::string(c.NameLength, char('a' + s)), 0, 1, ImageWithHeader(1, uint16_t(s), Bl, 1));
        const std::string list = ListAfterPrefix();
        // The nine characters are a space, "(H:", four hexadecimal digits and the closing
        // parenthesis.
        const size_t entry = c.NameLength + 9;
        const size_t lineBreak = list.find(",\r\n");
        ASSERT_NE(lineBreak, std::string::npos);
        // There must be no second break: the remaining entries all fit on the second line.
        EXPECT_EQ(list.find(",\r\n", lineBreak + 1), std::string::npos);
        // The break is found at its comma, so its position is the length of the first line without
        // it. Five entries of 18 with four separators give 98, and four entries of 19 with three
        // give 82.
        EXPECT_EQ(lineBreak, c.FirstLineEntries * entry + (c.FirstLineEntries - 1) * 2);
        const size_t secondEntries = CatalogueSlotCount - c.FirstLineEntries;
        // The 3 is the comma, carriage return and line feed of the break. An exact length also
        // rules out a separator after the last entry.
        EXPECT_EQ(list.size() - lineBreak - 3, secondEntries * entry + (secondEntries - 1) * 2);
    }
}

// A buffer smaller than the list: the list is cut at the buffer's last byte,
// which holds the NUL, and nothing beyond the given size is written.
TEST_F(SelectionTest, ListNeverWritesPastTheBufferItIsGiven) {
    const std::string full =
        "ZX-100 English (H:1A01), ZX-100 Deutsch (H:1A02), ZX-100 Francais (H:1A03), "
        "ZX-250 English (H:2501),\r\n"
        "ZX-250 Deutsch (H:2502), ZX-250 Francais (H:2503)";
    struct SmallBuffer {
        const char* Prefix;
        size_t Size;
    };
    // Size 1 has room for the NUL only, and "Devices:" in 9 bytes is already full before the list
    // starts. Size 101 keeps 100 characters, which cuts the list after the comma and before the
    // line feed pair. The full length loses the final parenthesis to the NUL, and one byte more
    // holds everything.
    for (const SmallBuffer c : {SmallBuffer{"", 1}, SmallBuffer{"", 10}, SmallBuffer{"Devices:", 9},
                                SmallBuffer{"Devices:", 40}, SmallBuffer{"", 101}, SmallBuffer{"", full.size()},
                                SmallBuffer{"", full.size() + 1}}) {
        SCOPED_TRACE(std::string(c.Prefix) + " in " + std::to_string(c.Size));
        char text[256];
        // The buffer is larger than any size passed below, and the filler in the rest of it
        // reveals a write past that size.
        std::memset(text, '#', sizeof text);
        std::snprintf(text, c.Size, "%s", c.Prefix);
        ListSupportedDevices(text, c.Size);
        const std::string wanted = (c.Prefix + full).substr(0, c.Size - 1);
        EXPECT_EQ(std::string(text), wanted);
        // Starts at the first byte outside the given size, because the byte before it may hold the
        // NUL.
        for (size_t i = c.Size; i < sizeof text; ++i) ASSERT_EQ(text[i], '#') << "written at " << i;
    }
}

TEST_F(SelectionTest, NamedSlotWithoutAnImageIsNeitherListedNorSelected) {
    OwnCatalogue catalogue;
    catalogue.Fill(0, "Ghost", 0, 1, {});
    catalogue.Slots[0].Image = nullptr;
    catalogue.Slots[0].ImageSize = 0;
    catalogue.Fill(1, "Short", 0, 1, ImageWithHeader(1, Hw, Bl, 1));
    catalogue.Slots[1].ImageSize = ImageHeaderSize - 1;
    catalogue.Fill(2, "Real", 0, 1, ImageWithHeader(1, Hw, Bl, 1));
    EXPECT_EQ(ListAfterPrefix(), "Real (H:1A01)");
    Protocol.DeviceIdentity.HardwareId = Hw;
    Protocol.DeviceIdentity.BootloaderId = Bl;
    EXPECT_EQ(SelectFirmware(), SlotChoice(2));
}

}  // namespace
