// A small JSON reader for the record's lines: objects, texts, numbers,
// true, false and null (the record has no arrays).
#include "tests/windows/record_lines.h"

#include <cctype>
#include <cstdlib>

namespace ui {
namespace {

// A recursive descent over one line: At only moves forward, and nested objects write into the same
// Fields. The first mismatch returns false up through all callers, leaving Fields partly filled.
struct Reader {
    const std::string& Text;
    size_t At = 0;
    RecordFields* Fields;

    void Blanks() {
        while (At < Text.size() && (Text[At] == ' ' || Text[At] == '\t')) ++At;
    }
    // Blanks before the character stay skipped even when it is not there, so a caller can try one
    // character and then another.
    bool Take(char c) {
        Blanks();
        if (At < Text.size() && Text[At] == c) {
            ++At;
            return true;
        }
        return false;
    }
    bool String(std::string* out) {
        if (!Take('"')) return false;
        out->clear();
        while (At < Text.size()) {
            const char c = Text[At++];
            if (c == '"') return true;
            // A raw control character is not allowed inside a JSON text. Without the cast, bytes
            // from 0x80 up would be negative where char is signed, and would be refused too.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (At >= Text.size()) return false;
            const char e = Text[At++];
            switch (e) {
            case '"': case '\\': case '/': *out += e; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                if (At + 4 > Text.size()) return false;
                const long code = std::strtol(Text.substr(At, 4).c_str(), nullptr, 16);
                At += 4;
                if (code > 0xFF) return false;  // the record escapes single bytes only
                *out += char(code);
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    // Takes the longest run of number-like characters first and judges it afterwards: "-1.5e3" is
    // read to its end by strtod and passes, "12abc" stops at the "a" and fails. The text is kept
    // as written, not converted.
    bool Word(std::string* out) {
        Blanks();
        const size_t from = At;
        while (At < Text.size() && (std::isalnum(static_cast<unsigned char>(Text[At])) ||
                                    Text[At] == '.' || Text[At] == '-' || Text[At] == '+'))
            ++At;
        *out = Text.substr(from, At - from);
        // Needed before strtod: on an empty text its end pointer is already at the terminator,
        // which would pass as a number.
        if (out->empty()) return false;
        if (*out == "true" || *out == "false" || *out == "null") return true;
        char* end = nullptr;
        std::strtod(out->c_str(), &end);
        return end && *end == '\0';
    }
    bool Value(const std::string& name) {
        Blanks();
        if (At >= Text.size()) return false;
        // The object gets an entry of its own, so that even an empty one shows. Its members follow
        // under the dotted prefix: "name" inside "program" becomes "program.name".
        if (Text[At] == '{') {
            (*Fields)[name] = "{object}";
            return Object(name + ".");
        }
        std::string v;
        if (Text[At] == '"') {
            if (!String(&v)) return false;
        } else if (!Word(&v)) {
            return false;
        }
        (*Fields)[name] = v;
        return true;
    }
    bool Object(const std::string& prefix) {
        if (!Take('{')) return false;
        // The loop below demands a name, so an empty object has to be taken here. For the same
        // reason a comma before the closing brace is refused.
        if (Take('}')) return true;
        do {
            std::string name;
            Blanks();
            if (!String(&name) || !Take(':') || !Value(prefix + name)) return false;
        } while (Take(','));
        return Take('}');
    }
};

}  // namespace

// On false the fields read before the mismatch are still in the map, so callers must look at the
// result first.
bool ParseRecordLine(const std::string& line, RecordFields* fields) {
    fields->clear();
    Reader r{line, 0, fields};
    if (!r.Object("")) return false;
    r.Blanks();
    // Blanks may follow the object, but any other character, a line feed included, makes the line
    // invalid.
    return r.At == line.size();
}

// "a\nb" gives "a" and "b" with `whole` false, "a\n" gives "a" with `whole` true. An empty text
// has no lines and counts as whole.
std::vector<std::string> FileLines(const std::string& text, bool* whole) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            *whole = false;
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    *whole = true;
    return lines;
}

}  // namespace ui
