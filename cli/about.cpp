// The About text: the same lines as the About dialog, the list entries in
// slot order, one per named slot.
#include "cli/about.h"

#include "control/about_entries.h"
#include "catalogue/catalogue.h"

std::string AboutText() {
    std::string text = std::string(ProgramNameAndVersion) + "\n" + ProgramSecondLine + "\n" +
                       "Firmware update:\n";
    for (int s = 0; s < CatalogueSlotCount; ++s) {
        if (!SlotHasName(FirmwareCatalogue[s])) continue;
        char entry[AboutEntrySize];
        FormatAboutEntry(FirmwareCatalogue[s], entry);
        text += std::string("  ") + entry + "\n";
    }
    return text;
}
