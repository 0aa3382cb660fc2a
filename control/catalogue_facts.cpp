// The catalogue's digest as text.
#include "control/catalogue_facts.h"

#include "catalogue/catalogue.h"

// Writes each digest byte as two hex digits, high nibble first: 0xA7 at index 3 gives 'a' in
// out[6] and '7' in out[7].
void DigestText(const unsigned char digest[32], char out[DigestTextSize]) {
    constexpr char Hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = Hex[digest[i] >> 4];
        out[2 * i + 1] = Hex[digest[i] & 0x0F];
    }
    out[64] = '\0';
}

void CatalogueDigestText(char out[DigestTextSize]) { DigestText(ShippedCatalogueSha256, out); }
