// The identity text from its five words.
#include "record/identity_text.h"

#include <cstdio>

size_t FormatIdentityText(uint16_t number1, uint16_t number2, uint16_t hardwareId, uint16_t bootloaderId,
                          uint16_t softwareVersion, char out[IdentityTextSize]) {
    const int n = std::snprintf(out, IdentityTextSize, "(%05u:%05u) H:%04X B:%04X S:%04X", unsigned(number1),
                                unsigned(number2), unsigned(hardwareId), unsigned(bootloaderId),
                                unsigned(softwareVersion));
    return n > 0 ? size_t(n) : 0;
}
