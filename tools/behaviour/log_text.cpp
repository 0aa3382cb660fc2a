// The behaviour log's lines and the names of the driver handles.
#include "tools/behaviour/log_text.h"

#include <cstdio>
#include <vector>

#include "sim/sim.h"

namespace behaviour {
namespace {
// Builds a log line piece by piece and hands it to the sink, newline added, when the LogLine is
// destroyed. Sink, hook and handle list are shared by all lines and have no lock here. Without a
// sink lines are dropped, but their handles still take numbers.
LogSink Sink = nullptr;
void (*BeforeEachLine)() = nullptr;
bool InHook = false;
std::vector<const void*> HandlesSeen;

void Append(std::string& s, const char* format, auto... values) {
    // A longer piece would be cut to 63 characters, so texts of open length are added to the
    // string directly.
    char piece[64];
    std::snprintf(piece, sizeof piece, format, values...);
    s += piece;
}
}  // namespace

void SetLogSink(LogSink sink) { Sink = sink; }
void SetBeforeEachLine(void (*hook)()) { BeforeEachLine = hook; }

LogLine::LogLine(const char* head) : Text(head) {
    // The hook may write a line of its own, which must come first.
    if (BeforeEachLine && !InHook) {
        // Lines the hook itself makes must not call it again, or it would recurse without end.
        InHook = true;
        BeforeEachLine();
        InHook = false;
    }
}

LogLine& LogLine::Word(const char* word) {
    Text += ' ';
    Text += word;
    return *this;
}

LogLine& LogLine::Number(uint64_t value) {
    Append(Text, " %llu", static_cast<unsigned long long>(value));
    return *this;
}

LogLine& LogLine::Signed(int64_t value) {
    Append(Text, " %lld", static_cast<long long>(value));
    return *this;
}

LogLine& LogLine::Hex(uint64_t value, int digits) {
    Append(Text, " 0x%0*llX", digits, static_cast<unsigned long long>(value));
    return *this;
}

LogLine& LogLine::Quoted(const char* text) {
    if (!text) return Word("null");
    Text += " \"";
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        switch (*c) {
        case '\r': Text += "\\r"; break;
        case '\n': Text += "\\n"; break;
        case '\\': Text += "\\\\"; break;
        case '"': Text += "\\\""; break;
        default:
            if (*c < 0x20 || *c > 0x7E) Append(Text, "\\x%02X", unsigned(*c));
            else Text += char(*c);
        }
    }
    Text += '"';
    return *this;
}

LogLine& LogLine::QuotedField(const char* text, size_t size) {
    if (!text) return Word("null");
    // The field may fill its whole size without a closing null, so the length is bounded before
    // the text is copied and quoted.
    size_t n = 0;
    while (n < size && text[n]) ++n;
    const std::string field(text, n);
    return Quoted(field.c_str());
}

LogLine& LogLine::Bytes(const void* bytes, size_t count) {
    Text += ':';
    const auto* b = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) Append(Text, " %02X", unsigned(b[i]));
    return *this;
}

LogLine& LogLine::Handle(const void* handle) {
    if (!handle) return Word("null");
    // Numbers follow the order of first sight, so the log does not depend on addresses. The list
    // is never cleared: a handle keeps its number.
    size_t n = 0;
    while (n < HandlesSeen.size() && HandlesSeen[n] != handle) ++n;
    if (n == HandlesSeen.size()) HandlesSeen.push_back(handle);
    Append(Text, " h%zu", n + 1);
    return *this;
}

LogLine& LogLine::At() {
    const uint64_t us = sim::NowUs();
    // Milliseconds with three decimals: 1234567 microseconds give "@ 1234.567".
    Append(Text, " @ %llu.%03llu", static_cast<unsigned long long>(us / 1000),
           static_cast<unsigned long long>(us % 1000));
    return *this;
}

LogLine::~LogLine() {
    if (!Sink) return;
    Text += '\n';
    Sink(Text.data(), Text.size());
}

}  // namespace behaviour
