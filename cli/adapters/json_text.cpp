// JSON strings for --json.
#include "cli/adapters/json_text.h"

#include "record/json_text.h"

// Builds the quoted string byte by byte, appending as many characters as JsonEscapedByte returns,
// up to the terminating NUL.
std::string JsonString(const char* text) {
    if (!text) return "null";
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        char e[JsonByteSize];
        out.append(e, JsonEscapedByte(*p, e));
    }
    return out + "\"";
}
