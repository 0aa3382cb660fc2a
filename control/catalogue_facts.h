// What the catalogue built into the program is, for a record of attempts:
// its digest (SHA-256, as the build computed it), as 64 hex digits.
#pragma once
#include <cstddef>

constexpr size_t DigestTextSize = 65;
void CatalogueDigestText(char out[DigestTextSize]);
// The 32 bytes of a digest as 64 lower-case hex digits and a NUL.
void DigestText(const unsigned char digest[32], char out[DigestTextSize]);
