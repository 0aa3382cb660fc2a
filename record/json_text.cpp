#include "record/json_text.h"

#include <cstdio>

size_t JsonEscapedByte(unsigned char c, char out[JsonByteSize]) {
    if (c == '"' || c == '\\') {
        out[0] = '\\';
        out[1] = char(c);
        out[2] = '\0';
        return 2;
    }
    if (c < 0x20 || c >= 0x7F) return size_t(std::snprintf(out, JsonByteSize, "\\u%04x", unsigned(c)));
    out[0] = char(c);
    out[1] = '\0';
    return 1;
}
