// zepran-embed-catalogue: turns the catalogue's files (slot table, images and
// the two stored request frames) into a C++ source of constant data, after
// checking every image with the program's own image check.
//
//   zepran-embed-catalogue <slot table> <identity frame> <bridge frame> <output.cpp>
//
// Image files named in the slot table are found beside the table. Any fault
// stops the tool with a message naming the file and where in it, and with a
// non-zero exit status, so that a broken catalogue never reaches the program.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "catalogue/catalogue.h"
#include "catalogue/image_check.h"

namespace {

// The slot table: one line per filled slot,
//   <slot> "<name>" <minor> <major> <image file>
// numbers in decimal or 0x hexadecimal; '#' starts a comment line.
struct SlotEntry {
    bool Filled = false;
    std::string Name;
    unsigned Minor = 0, Major = 0;
    std::string ImagePath;  // as found, beside the table
    std::vector<uint8_t> Image;
};

constexpr uint32_t StoredFramePrefix = 0x01;  // the byte before each length byte
constexpr uint32_t BytesPerLine = 64;          // of the generated string literals

[[noreturn]] void Fail(const std::string& where, const std::string& problem) {
    std::fprintf(stderr, "zepran-embed-catalogue: %s: %s\n", where.c_str(), problem.c_str());
    std::exit(1);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) Fail(path, std::string("cannot open: ") + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) Fail(path, "read error");
    return bytes;
}

std::string Hex(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", value);
    return buf;
}

std::string OffsetText(uint32_t offset) {
    return "offset " + std::to_string(offset) + " (" + Hex(offset) + ")";
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void SkipSpaces(const char*& p) {
    while (*p == ' ' || *p == '\t') ++p;
}

bool ReadNumber(const char*& p, unsigned limit, unsigned* value) {
    SkipSpaces(p);
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    // Decimal, or hexadecimal behind 0x; a leading zero does not mean octal.
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (hex && !std::isxdigit(static_cast<unsigned char>(p[2]))) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(hex ? p + 2 : p, &end, hex ? 16 : 10);
    if (end == p || (*end && *end != ' ' && *end != '\t') || v > limit) return false;
    *value = unsigned(v);
    p = end;
    return true;
}

// A name is plain printable ASCII, 1 to 15 characters.
void CheckName(const std::string& where, const std::string& name) {
    if (name.empty()) Fail(where, "empty name (a listed slot needs a name)");
    if (name.size() > SlotNameSize - 1)
        Fail(where, "name \"" + name + "\" has " + std::to_string(name.size()) + " characters, at most " +
                        std::to_string(SlotNameSize - 1) + " fit");
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c > 0x7E)
            Fail(where, "name has a character that is not printable ASCII at column " + std::to_string(i + 1));
    }
}

void ParseSlotLine(const std::string& where, const std::string& line, const std::string& folder,
                   SlotEntry (&slots)[CatalogueSlotCount]) {
    const char* p = line.c_str();
    unsigned slot = 0;
    if (!ReadNumber(p, CatalogueSlotCount - 1, &slot))
        Fail(where, "slot number 0 to " + std::to_string(CatalogueSlotCount - 1) + " expected");
    if (slots[slot].Filled) Fail(where, "slot " + std::to_string(slot) + " is listed twice");
    SlotEntry& entry = slots[slot];

    SkipSpaces(p);
    if (*p != '"') Fail(where, "quoted name expected after the slot number");
    const char* close = std::strchr(p + 1, '"');
    if (!close) Fail(where, "name has no closing quote");
    entry.Name.assign(p + 1, close);
    CheckName(where, entry.Name);
    p = close + 1;

    if (!ReadNumber(p, 0xFF, &entry.Minor)) Fail(where, "minor version byte 0 to 255 expected after the name");
    if (!ReadNumber(p, 0xFF, &entry.Major)) Fail(where, "major version byte 0 to 255 expected after the minor");

    SkipSpaces(p);
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    if (p == start) Fail(where, "image file expected after the version bytes");
    const std::string file(start, p);
    SkipSpaces(p);
    if (*p) Fail(where, "unexpected text after the image file");

    entry.ImagePath = folder + file;
    entry.Image = ReadWholeFile(entry.ImagePath);
    if (entry.Image.size() > 0xFFFFFFF0u) Fail(entry.ImagePath, "image too large");
    const ImageCheckResult check = CheckImage(entry.Image.data(), uint32_t(entry.Image.size()));
    if (!check.Ok) Fail(entry.ImagePath, OffsetText(check.Offset) + ": " + check.Problem);
    entry.Filled = true;
}

void ReadSlotTable(const std::string& path, SlotEntry (&slots)[CatalogueSlotCount]) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::string folder = FolderOf(path);
    size_t start = 0;
    for (int lineNumber = 1; start < text.size(); ++lineNumber) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        ParseSlotLine(path + ":" + std::to_string(lineNumber), line, folder, slots);
    }
}

// A stored frame file: the byte 0x01, the length byte, then exactly that many
// frame bytes. Returns the length byte and the frame bytes.
std::vector<uint8_t> ReadStoredFrame(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    if (bytes.size() < 2) Fail(path, OffsetText(uint32_t(bytes.size())) + ": file ends before its length byte");
    if (bytes[0] != StoredFramePrefix)
        Fail(path, OffsetText(0) + ": first byte is " + Hex(bytes[0]) + ", " + Hex(StoredFramePrefix) + " expected");
    const uint32_t length = bytes[1];
    const uint32_t present = uint32_t(bytes.size() - 2);
    if (length == 0) Fail(path, OffsetText(1) + ": length byte is 0, a stored frame cannot be empty");
    if (length != present)
        Fail(path, OffsetText(1) + ": length byte says " + std::to_string(length) + " frame bytes, the file holds " +
                       std::to_string(present));
    return std::vector<uint8_t>(bytes.begin() + 1, bytes.end());
}

// Bytes as adjacent string literals of hex escapes: compact to write and
// quick to compile. The array is one longer than the data for the literal's
// closing NUL.
void WriteByteArray(std::string& out, const std::string& name, const std::vector<uint8_t>& bytes,
                    const std::string& note) {
    out += "const unsigned char " + name + "[" + std::to_string(bytes.size()) + " + 1] =  // " + note + "\n";
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < bytes.size(); i += BytesPerLine) {
        out += "    \"";
        const size_t end = std::min<size_t>(bytes.size(), i + BytesPerLine);
        for (size_t k = i; k < end; ++k) {
            out += "\\x";
            out += digits[bytes[k] >> 4];
            out += digits[bytes[k] & 15];
        }
        out += "\"\n";
    }
    if (bytes.empty()) out += "    \"\"\n";
    out += "    ;\n";
}

std::string QuotedName(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string HexBytes(const uint8_t* bytes, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + Hex(bytes[i]);
    return out;
}

std::vector<uint8_t> Sha256(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> digest(SHA256_DIGEST_LENGTH);
    SHA256(bytes.data(), bytes.size(), digest.data());
    return digest;
}

// The catalogue's digest: what the program carries, slot by slot, then the frames.
std::vector<uint8_t> CatalogueDigest(const SlotEntry (&slots)[CatalogueSlotCount], const std::vector<uint8_t>& info,
                                     const std::vector<uint8_t>& bridge) {
    std::vector<uint8_t> all;
    for (const SlotEntry& e : slots) {
        uint8_t name[SlotNameSize] = {};
        std::memcpy(name, e.Name.data(), std::min<size_t>(e.Name.size(), SlotNameSize));
        all.insert(all.end(), name, name + SlotNameSize);
        const uint8_t version[4] = {uint8_t(e.Minor), uint8_t(e.Major), 0, 0};
        all.insert(all.end(), version, version + 4);
        const uint32_t size = uint32_t(e.Image.size());
        for (int k = 0; k < 4; ++k) all.push_back(uint8_t(size >> (8 * k)));
        all.insert(all.end(), e.Image.begin(), e.Image.end());
    }
    all.insert(all.end(), info.begin(), info.end());
    all.insert(all.end(), bridge.begin(), bridge.end());
    return Sha256(all);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Generate(const SlotEntry (&slots)[CatalogueSlotCount], const std::vector<uint8_t>& info,
                     const std::vector<uint8_t>& bridge, const std::string& table) {
    std::string out;
    out += "// The shipped firmware catalogue, generated by zepran-embed-catalogue from\n";
    out += "// " + BaseName(table) + " and the files it names. Do not edit.\n";
    out += "#include <cstdint>\n#include <type_traits>\n\n#include \"catalogue/catalogue.h\"\n\n";
    out += "static_assert(std::is_same_v<uint8_t, unsigned char>);\n\n";
    out += "namespace {\n";
    for (int s = 0; s < CatalogueSlotCount; ++s)
        if (slots[s].Filled)
            WriteByteArray(out, "SlotImage" + std::to_string(s), slots[s].Image, BaseName(slots[s].ImagePath));
    out += "}  // namespace\n\n";
    out += "const CatalogueSlot ShippedCatalogue[CatalogueSlotCount] = {\n";
    for (int s = 0; s < CatalogueSlotCount; ++s) {
        const SlotEntry& e = slots[s];
        if (!e.Filled) {
            out += "    {\"\", {0, 0, 0, 0}, nullptr, 0, {}},\n";
            continue;
        }
        const std::vector<uint8_t> digest = Sha256(e.Image);
        out += "    {" + QuotedName(e.Name) + ", {" + Hex(e.Minor) + ", " + Hex(e.Major) + ", 0, 0}, SlotImage" +
               std::to_string(s) + ", " + std::to_string(e.Image.size()) + ",\n     {" +
               HexBytes(digest.data(), digest.size()) + "}},\n";
    }
    out += "};\n\n";
    const std::vector<uint8_t> catalogue = CatalogueDigest(slots, info, bridge);
    out += "const uint8_t ShippedCatalogueSha256[32] = {" + HexBytes(catalogue.data(), catalogue.size()) + "};\n\n";
    // Declared extern in catalogue.h, so these keep their external linkage.
    WriteByteArray(out, "ShippedInfoRequestFrame", info, "length byte, then the frame");
    WriteByteArray(out, "ShippedBridgeRequestFrame", bridge, "length byte, then the frame");
    return out;
}

void WriteOutput(const std::string& path, const std::string& text) {
    // Written whole to a side file first, so that a failed write leaves no
    // half catalogue behind for the compiler.
    const std::string side = path + ".part";
    std::FILE* f = std::fopen(side.c_str(), "wb");
    if (!f) Fail(side, std::string("cannot create: ") + std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) {
        std::remove(side.c_str());
        Fail(side, "write error");
    }
    std::remove(path.c_str());
    if (std::rename(side.c_str(), path.c_str()) != 0) Fail(path, std::string("cannot replace: ") + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: zepran-embed-catalogue <slot table> <identity frame> <bridge frame> <output.cpp>\n");
        return 2;
    }
    // A stale output must not outlive a failed run.
    std::remove(argv[4]);
    static SlotEntry slots[CatalogueSlotCount];
    ReadSlotTable(argv[1], slots);
    const std::vector<uint8_t> info = ReadStoredFrame(argv[2]);
    const std::vector<uint8_t> bridge = ReadStoredFrame(argv[3]);
    WriteOutput(argv[4], Generate(slots, info, bridge, argv[1]));
    return 0;
}
