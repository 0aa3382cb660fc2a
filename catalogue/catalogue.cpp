// The catalogue in use and the stored frames in use, and what a slot holds.
#include "catalogue/catalogue.h"

#include "catalogue/catalogue_state.h"

#include <cstring>

CatalogueState Catalogue;

void ResetCatalogue() { Catalogue = {}; }

bool SlotHasName(const CatalogueSlot& slot) { return slot.Name[0] != '\0'; }

// An image too short for its header would have its fields read from beyond it.
bool SlotHasImage(const CatalogueSlot& slot) {
    return slot.Image != nullptr && slot.ImageSize >= ImageHeaderSize;
}

void CopySlotName(const CatalogueSlot& slot, char out[SlotNameSize]) {
    std::memcpy(out, slot.Name, SlotNameSize - 1);
    out[SlotNameSize - 1] = '\0';
}
