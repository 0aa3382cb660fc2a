// The catalogue in use: the slots and the two stored request frames the
// protocol reads. Program start: the catalogue built into the program; tests
// point them at their own.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"

struct CatalogueState {
    const CatalogueSlot* FirmwareCatalogue = ShippedCatalogue;
    // A length byte, then that many frame bytes.
    const uint8_t* InfoRequestFrame = ShippedInfoRequestFrame;
    const uint8_t* BridgeRequestFrame = ShippedBridgeRequestFrame;

    bool operator==(const CatalogueState&) const = default;
};
extern CatalogueState Catalogue;

// Back to the shipped catalogue and frames.
void ResetCatalogue();
