// A record's key, through OpenSSL's SHA-256 where the line is keyed by its text.
#include "recordread/record_key.h"

#include <openssl/evp.h>

#include <cstring>

namespace {
// Lower case here fixes the case of a stored key, so an id written in either case gives one text.
constexpr char Hex[] = "0123456789abcdef";

// Gives -1 for a character that is no hex digit, which KeyOf takes as the sign that the text is no
// id.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void Digest(std::string_view bytes, uint8_t out[32]) {
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_sha256(), nullptr);
}

// Writes 2 * n + 1 characters, the high half of a byte first: 0x4B becomes "4b".
void HexText(const uint8_t* bytes, size_t n, char* out) {
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = Hex[bytes[i] >> 4];
        out[2 * i + 1] = Hex[bytes[i] & 0x0F];
    }
    out[2 * n] = '\0';
}
}  // namespace

size_t RecordKeyHash::operator()(const RecordKey& k) const {
    // The key is random bits or a digest already: any eight of them do.
    uint64_t h;
    // Copied rather than read through a cast pointer, since an address one past the tag need not
    // be aligned for a uint64_t.
    std::memcpy(&h, k.data() + 1, sizeof h);
    return size_t(h ^ k[0]);
}

RecordKey KeyOf(const TextFact& recordId, std::string_view text) {
    // An id fills bytes 1 to 16 only; the zeros after them let equal ids compare equal as whole
    // arrays.
    RecordKey key{};
    if (recordId && recordId->size() == 32) {
        key[0] = 'I';
        bool ok = true;
        for (size_t i = 0; i < 16 && ok; ++i) {
            const int hi = HexDigit((*recordId)[2 * i]), lo = HexDigit((*recordId)[2 * i + 1]);
            ok = hi >= 0 && lo >= 0;
            key[1 + i] = uint8_t(hi << 4 | lo);
        }
        if (ok) return key;
        key = RecordKey{};
    }
    key[0] = 'T';
    Digest(text, key.data() + 1);
    return key;
}

bool IsKeyedByLine(const RecordKey& key) { return key[0] == 'T'; }

void FormatRecordKey(const RecordKey& key, char out[RecordKeyTextSize]) {
    // The tag is not written; the length, 32 digits or 64, tells the two kinds apart.
    HexText(key.data() + 1, IsKeyedByLine(key) ? 32 : 16, out);
}

std::string Sha256Hex(std::string_view bytes) {
    uint8_t digest[32];
    Digest(bytes, digest);
    char text[RecordKeyTextSize];
    HexText(digest, sizeof digest, text);
    return text;
}
