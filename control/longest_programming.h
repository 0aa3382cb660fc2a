// How long one unit's programming can take at worst, from the protocol's own
// timeouts: what station mode waits at most for a unit in progress when it is
// asked to stop after it (the default of --drain-timeout).
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"

// The longest run of the slots' longest image when every record it sends
// (the final record included) takes all its tries: each try the record's
// time on the wire at the line's rate, the echo window, the record type's
// reply timeout and the rest after the exchange, then the pause before the
// next try. An image's records are walked as programming walks them.
uint32_t LongestProgrammingMsOf(const CatalogueSlot* slots, int count);
// The same for the catalogue in use.
uint32_t LongestProgrammingMs();
