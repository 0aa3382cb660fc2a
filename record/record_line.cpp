// A record line of any kind, into a fixed buffer.
#include "record/record_line.h"

#include <cstdio>
#include <cstring>

#include "record/json_text.h"

void FormatRecordId(const uint8_t random[16], char out[RecordIdSize]) {
    constexpr char Hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = Hex[random[i] >> 4];
        out[2 * i + 1] = Hex[random[i] & 0x0F];
    }
    out[32] = '\0';
}

void LineText::Add(const char* s, size_t n) {
    if (Full || Used + n >= Size) {
        Full = true;
        return;
    }
    std::memcpy(Text + Used, s, n);
    Used += n;
    Text[Used] = '\0';
}

void LineText::Add(const char* s) { Add(s, std::strlen(s)); }

void LineText::Number(long long v) {
    char n[24];
    Add(n, size_t(std::snprintf(n, sizeof n, "%lld", v)));
}

void LineText::String(const char* s) {
    Add("\"");
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        char e[JsonByteSize];
        Add(e, JsonEscapedByte(*p, e));
    }
    Add("\"");
}

void LineText::StringWithin(const char* s, size_t reserve) {
    constexpr char Cut[] = "...";
    Add("\"");
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        char e[JsonByteSize];
        const size_t n = JsonEscapedByte(*p, e);
        // Room kept for the cut's mark, the closing quote and the reserve.
        if (Used + n + (sizeof Cut - 1) + 1 + reserve >= Size) {
            Add(Cut);
            break;
        }
        Add(e, n);
    }
    Add("\"");
}

void LineText::StringOrNull(const char* s) {
    if (s) String(s);
    else Add("null");
}

void LineText::Field(const char* s, size_t size) {
    char copy[80];
    const size_t n = size < sizeof copy ? size : sizeof copy - 1;
    std::memcpy(copy, s, n);
    copy[n] = '\0';
    String(copy);
}

// Kept out of line, so that a key stays whole in the program's data rather
// than being folded into pieces of the code that writes it.
[[gnu::noinline]] void LineText::Member(const char* name) {
    Add(Used > 0 && Text[Used - 1] != '{' ? ",\"" : "\"");
    Add(name);
    Add("\":");
}

void AddWriterHead(LineText& line, const RecordContext& c) {
    const int format = c.Format ? c.Format : RecordFormat;
    line.Member("format");
    line.Number(format);
    if (format >= 3) {
        line.Member("kind");
        line.String(c.Kind);
    }
    line.Member("record_id");
    line.String(c.RecordId);
    line.Member("host");
    line.String(c.Host);
    line.Member("station");
    line.StringOrNull(c.Station);
    line.Member("label");
    line.StringOrNull(c.Label);
}

void AddWriterProgram(LineText& line, const RecordContext& c) {
    line.Member("program");
    line.Add("{");
    line.Member("name");
    line.String(c.ProgramName);
    line.Member("version");
    line.String(c.ProgramVersion);
    line.Member("build");
    line.String(c.ProgramBuild);
    line.Add("}");
    line.Member("catalogue");
    line.String(c.Catalogue);
}

void AddWriterJob(LineText& line, const RecordContext& c) {
    line.Member("operator");
    line.StringOrNull(c.Operator);
    line.Member("lot");
    line.StringOrNull(c.Lot);
    line.Member("work_order");
    line.StringOrNull(c.WorkOrder);
    if ((c.Format ? c.Format : RecordFormat) >= 3 && c.Simulated) {
        line.Member("simulated");
        line.Add("true");
    }
}

size_t FormatLine(const RecordContext& given, const RecordLineKind& kind, const void* facts, char* out,
                  size_t size) {
    if (size == 0) return 0;
    RecordContext writer = given;
    writer.Kind = kind.Kind;
    LineText line{out, size, 0, false};
    out[0] = '\0';
    line.Add("{");
    kind.Members(line, writer, facts);
    line.Add("}\n");
    if (line.Full) {
        out[0] = '\0';
        return 0;
    }
    return line.Used;
}
