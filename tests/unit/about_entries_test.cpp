// The About list's entries: name and version of every named slot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/about_entries.h"
#include "test_catalogue.h"
#include "catalogue/catalogue_state.h"

namespace {

// Formats one slot and checks that the returned length matches the terminated text. The check is
// an EXPECT because ASSERT macros cannot be used in a function that returns a value.
std::string Entry(const CatalogueSlot& slot) {
    char buf[AboutEntrySize];
    const int written = FormatAboutEntry(slot, buf);
    EXPECT_EQ(written, int(std::strlen(buf)));
    return buf;
}

// What the About dialog lists: every slot with a name, in slot order.
std::vector<std::string> AboutList() {
    std::vector<std::string> entries;
    for (int s = 0; s < CatalogueSlotCount; ++s)
        if (SlotHasName(Catalogue.FirmwareCatalogue[s])) entries.push_back(Entry(Catalogue.FirmwareCatalogue[s]));
    return entries;
}

TEST(AboutEntries, MajorNumberFirstInTwoUpperCaseHexDigits) {
    // Minor stands before Major, as in the arguments of Fill, while the text shows them the other
    // way round: 0x0A, 0x02 becomes "02.0A".
    struct Case {
        const char* Name;
        uint8_t Minor, Major;
        const char* Expected;
    };
    const Case cases[] = {
        {"ZX-100 EN", 0x0A, 0x02, "ZX-100 EN ver. 02.0A"},
        {"Z", 0x00, 0x00, "Z ver. 00.00"},
        {"FFFFFFFFFFFFFFF", 0xFF, 0xab, "FFFFFFFFFFFFFFF ver. AB.FF"},
        {"x y", 0x01, 0x10, "x y ver. 10.01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Made anew for each case, so no slot carries over from the previous one.
        OwnCatalogue catalogue;
        catalogue.Fill(3, c.Name, c.Minor, c.Major, ImageWithHeader(1, 1, 1, 1));
        EXPECT_EQ(Entry(catalogue.Slots[3]), c.Expected);
    }
}

// Slot 3 is left unfilled between the named ones and must not appear. The marker 0x07 is neither
// the valid nor the skipped one, which shows that the name alone decides.
TEST(AboutEntries, EveryNamedSlotIsListedAlsoOneMarkedToSkip) {
    OwnCatalogue catalogue;
    catalogue.Fill(1, "Valid", 0x01, 0x02, ImageWithHeader(ValidImageMarker, 1, 1, 1));
    catalogue.Fill(2, "Skipped", 0x03, 0x04, ImageWithHeader(SkippedImageMarker, 1, 1, 1));
    catalogue.Fill(4, "Invalid", 0x05, 0x06, ImageWithHeader(0x07, 1, 1, 1));
    const std::vector<std::string> expected = {"Valid ver. 02.01", "Skipped ver. 04.03", "Invalid ver. 06.05"};
    EXPECT_EQ(AboutList(), expected);
}

TEST(AboutEntries, ShippedCatalogueShowsSixEntriesInSlotOrder) {
    // Puts the shipped catalogue back first, so the result does not hang on which tests ran
    // before.
    ResetCatalogue();
    const std::vector<std::string> expected = {
        "ZX-100 English ver. 02.13", "ZX-100 Deutsch ver. 02.13", "ZX-100 Francais ver. 02.13",
        "ZX-250 English ver. 02.13", "ZX-250 Deutsch ver. 02.13", "ZX-250 Francais ver. 02.13",
    };
    EXPECT_EQ(AboutList(), expected);
}

}  // namespace
