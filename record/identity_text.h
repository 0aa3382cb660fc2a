// A device's identity as the record, the report and the record generator
// show it: the text of the pane's ID line after "ID ", made from the five
// identity words, for lines that carry the words (the record's id_text, a
// format 1 line's device, a generated line).
#pragma once
#include <cstddef>
#include <cstdint>

#include "outlet/attempt_events.h"

// "(02024:00007) H:1A01 B:0207 S:0212": number1 and number2 in five decimal
// digits, the rest in four upper-case hex digits; always 34 characters and
// a NUL. Returns the characters written.
size_t FormatIdentityText(uint16_t number1, uint16_t number2, uint16_t hardwareId, uint16_t bootloaderId,
                          uint16_t softwareVersion, char out[IdentityTextSize]);
