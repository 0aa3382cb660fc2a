// The About list's entries: one per named catalogue slot, with its version.
#pragma once

#include "catalogue/catalogue.h"

constexpr int AboutEntrySize = 260;

// Writes the slot's entry, its name then the major and minor version number,
// into buf; returns the characters written.
int FormatAboutEntry(const CatalogueSlot& slot, char buf[AboutEntrySize]);
