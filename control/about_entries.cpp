// The About list's entries, one per named catalogue slot.
#include "control/about_entries.h"

#include <cstdio>

#include "catalogue/catalogue_state.h"

// Formats catalogue slots as About lines, found by their position among the named ones.
int FormatAboutEntry(const CatalogueSlot& slot, char buf[AboutEntrySize]) {
    char name[SlotNameSize];
    CopySlotName(slot, name);
    // The minor byte is stored first: bytes 05, 1A print as "1A.05".
    return std::snprintf(buf, AboutEntrySize, "%s ver. %02X.%02X", name, slot.Version[1], slot.Version[0]);
}

bool AboutEntry(int n, char buf[AboutEntrySize]) {
    for (int s = 0; s < CatalogueSlotCount; ++s) {
        if (!SlotHasName(Catalogue.FirmwareCatalogue[s])) continue;
        // Only named slots count n down: with slots 0 and 2 named, n = 1 ends at slot 2.
        if (n-- == 0) {
            FormatAboutEntry(Catalogue.FirmwareCatalogue[s], buf);
            return true;
        }
    }
    return false;
}
