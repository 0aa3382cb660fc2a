// JSON strings for --json.
#include "cli/adapters/json_text.h"

#include <cstdio>

std::string JsonString(const char* text) {
    if (!text) return "null";
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p);
        } else if (*p < 0x20 || *p >= 0x7F) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", unsigned(*p));
            out += e;
        } else {
            out += char(*p);
        }
    }
    return out + "\"";
}
