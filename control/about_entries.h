// The About list's entries: one per named catalogue slot, with its version,
// in slot order; for the About dialog and its text on the command line.
#pragma once

#include "catalogue/catalogue.h"

constexpr int AboutEntrySize = 260;

// Writes the slot's entry, its name then the major and minor version number,
// into buf; returns the characters written.
int FormatAboutEntry(const CatalogueSlot& slot, char buf[AboutEntrySize]);

// The entry of the n-th named slot of the catalogue in use (from 0) into
// buf; false past the last one.
bool AboutEntry(int n, char buf[AboutEntrySize]);
