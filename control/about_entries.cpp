// The About list's entry for one catalogue slot.
#include "control/about_entries.h"

#include <cstdio>

int FormatAboutEntry(const CatalogueSlot& slot, char buf[AboutEntrySize]) {
    char name[SlotNameSize];
    CopySlotName(slot, name);
    return std::snprintf(buf, AboutEntrySize, "%s ver. %02X.%02X", name, slot.Version[1], slot.Version[0]);
}
