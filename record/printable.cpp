/*
 * Escapes byte by byte: a tab becomes \x09 and a backslash \x5C, so an escape cannot be confused
 * with literal text.
 */
#include "record/printable.h"

#include <cstdio>

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}
