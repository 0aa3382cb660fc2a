// A record line's typed columns, read by field name with nlohmann-json,
// once the report's reader has found it to be a record.
#include "ship/record_line.h"

#include <openssl/sha.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "record/outcomes.h"
#include "report/record_reader.h"

using nlohmann::json;

namespace {
// How a column is taken from the line.
enum class Take { Key, KeyedByLine, Format, Text, Integer, Word, Time, Decimal, Present, OutcomeClass };

struct ColumnRule {
    AttemptColumn Column;
    Take How;
    const char* Field;  // the field, or the object holding it
    const char* Inner;  // the field inside that object, or null
};

const ColumnRule Rules[] = {
    {{"record_id", "text"}, Take::Key, "record_id", nullptr},
    {{"keyed_by_line", "boolean"}, Take::KeyedByLine, "record_id", nullptr},
    {{"format", "integer"}, Take::Format, "format", nullptr},
    {{"host", "text"}, Take::Text, "host", nullptr},
    {{"station", "text"}, Take::Text, "station", nullptr},
    {{"label", "text"}, Take::Text, "label", nullptr},
    {{"adapter_serial", "text"}, Take::Text, "adapter_serial", nullptr},
    {{"started", "timestamptz"}, Take::Time, "started", nullptr},
    {{"ended", "timestamptz"}, Take::Time, "ended", nullptr},
    {{"outcome", "integer"}, Take::Integer, "outcome", nullptr},
    {{"outcome_class", "text"}, Take::OutcomeClass, "outcome", nullptr},
    {{"cause", "text"}, Take::Text, "cause", nullptr},
    {{"number1", "integer"}, Take::Word, "device", "number1"},
    {{"number2", "integer"}, Take::Word, "device", "number2"},
    {{"hardware_id", "integer"}, Take::Word, "device", "hardware_id"},
    {{"bootloader_id", "integer"}, Take::Word, "device", "bootloader_id"},
    {{"software_version", "integer"}, Take::Word, "device", "software_version"},
    {{"id_text", "text"}, Take::Text, "id_text", nullptr},
    {{"image_name", "text"}, Take::Text, "image", "name"},
    {{"image_version", "text"}, Take::Text, "image", "version"},
    {{"image_sha256", "text"}, Take::Text, "image", "sha256"},
    {{"bridged", "boolean"}, Take::Present, "bridged", nullptr},
    {{"program_name", "text"}, Take::Text, "program", "name"},
    {{"program_version", "text"}, Take::Text, "program", "version"},
    {{"program_build", "text"}, Take::Text, "program", "build"},
    {{"catalogue", "text"}, Take::Text, "catalogue", nullptr},
    {{"percent", "integer"}, Take::Integer, "percent", nullptr},
    {{"records_sent", "integer"}, Take::Integer, "records_sent", nullptr},
    {{"retries", "integer"}, Take::Integer, "retries", nullptr},
    {{"seconds", "numeric"}, Take::Decimal, "seconds", nullptr},
    {{"operator", "text"}, Take::Text, "operator", nullptr},
    {{"lot", "text"}, Take::Text, "lot", nullptr},
    {{"work_order", "text"}, Take::Text, "work_order", nullptr},
};
constexpr int RuleCount = int(sizeof Rules / sizeof Rules[0]);

// A value COPY takes as it is: '\', tab, line feed and carriage return escaped.
void AppendCopyValue(std::string* row, std::string_view value) {
    for (char c : value) {
        switch (c) {
        case '\\': *row += "\\\\"; break;
        case '\t': *row += "\\t"; break;
        case '\n': *row += "\\n"; break;
        case '\r': *row += "\\r"; break;
        default: *row += c;
        }
    }
}

bool IsRecordId(const json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// "2026-12-21T04:20:00.123Z", or without the fraction: a real UTC time the
// database takes; anything else is no time.
bool IsUtcTime(const std::string& text) {
    const bool fraction = text.size() == 24;
    if (text.size() != 20 && !fraction) return false;
    const char* form = fraction ? "dddd-dd-ddTdd:dd:dd.dddZ" : "dddd-dd-ddTdd:dd:ddZ";
    for (size_t i = 0; i < text.size(); ++i) {
        if (form[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != form[i]) return false;
    }
    auto number = [&](size_t at, size_t n) { return std::stoi(text.substr(at, n)); };
    const std::chrono::year_month_day day{std::chrono::year(number(0, 4)), std::chrono::month(unsigned(number(5, 2))),
                                          std::chrono::day(unsigned(number(8, 2)))};
    return number(0, 4) >= 1 && day.ok() && number(11, 2) < 24 && number(14, 2) < 60 && number(17, 2) < 60;
}

const json* FieldOf(const json& doc, const ColumnRule& rule) {
    auto at = doc.find(rule.Field);
    if (at == doc.end()) return nullptr;
    if (!rule.Inner) return &*at;
    if (!at->is_object()) return nullptr;
    auto inner = at->find(rule.Inner);
    return inner == at->end() ? nullptr : &*inner;
}

std::optional<int64_t> IntegerOf(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const uint64_t n = value->get<uint64_t>();
        if (n <= uint64_t(INT32_MAX)) return int64_t(n);
    } else if (value->is_number_integer()) {
        const int64_t n = value->get<int64_t>();
        if (n >= INT32_MIN && n <= INT32_MAX) return n;
    }
    return std::nullopt;
}

// The column's value as COPY's text takes it, or nothing for null.
std::optional<std::string> ValueOf(const json& doc, const ColumnRule& rule, const std::string& key, bool keyedByLine) {
    const json* value = FieldOf(doc, rule);
    switch (rule.How) {
    case Take::Key: return key;
    case Take::KeyedByLine: return keyedByLine ? "t" : "f";
    case Take::Format: {
        const std::optional<int64_t> n = IntegerOf(value);
        if (!value) return "1";  // lines without the field are format 1
        return n ? std::optional(std::to_string(*n)) : std::nullopt;
    }
    case Take::Text:
        if (value && value->is_string()) return value->get_ref<const std::string&>();
        return std::nullopt;
    case Take::Integer: {
        const std::optional<int64_t> n = IntegerOf(value);
        return n ? std::optional(std::to_string(*n)) : std::nullopt;
    }
    case Take::Word: {
        const std::optional<int64_t> n = IntegerOf(value);
        return n && *n >= 0 && *n <= 65535 ? std::optional(std::to_string(*n)) : std::nullopt;
    }
    case Take::Time:
        if (value && value->is_string() && IsUtcTime(value->get_ref<const std::string&>()))
            return value->get_ref<const std::string&>();
        return std::nullopt;
    case Take::Decimal: {
        if (!value || !value->is_number()) return std::nullopt;
        if (value->is_number_integer()) return value->dump();
        const double d = value->get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        char text[64];
        const auto end = std::to_chars(text, text + sizeof text, d);
        return std::string(text, end.ptr);
    }
    case Take::Present: return value && value->is_object() ? "t" : "f";
    case Take::OutcomeClass: {
        const std::optional<int64_t> n = IntegerOf(value);
        return n ? std::optional(std::string(OutcomeClassName(OutcomeClassOf(int(*n))))) : std::nullopt;
    }
    }
    return std::nullopt;
}

// The parser's message without the bytes it last read (they may be anything).
std::string ParseReason(const char* what) {
    std::string text = what;
    const size_t start = text.find("] ");
    if (start != std::string::npos) text.erase(0, start + 2);
    const size_t read = text.find("; last read");
    if (read != std::string::npos) text.erase(read);
    for (char& c : text)
        if (c < 0x20 || c > 0x7e) c = '?';
    return "not JSON: " + text;
}
}  // namespace

const int AttemptColumnCount = RuleCount;

const AttemptColumn& AttemptColumnAt(int i) { return Rules[i].Column; }

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex(2 * sizeof digest, '0');
    for (size_t i = 0; i < sizeof digest; ++i) std::snprintf(&hex[2 * i], 3, "%02x", digest[i]);
    return hex;
}

LineError AppendAttemptRow(std::string_view line, LinePlace place, std::string* row) {
    // The report's rule first: a line it would not count is kept aside with
    // its why, so that the table and a report over the files agree.
    Attempt attempt;
    if (LineError e = ParseRecordLine(line, attempt)) return e;
    const std::string_view text = LineText(line);
    auto notARecord = [](std::string why) { return LineError{.Kind = LineErrorKind::NotARecord, .Message = why}; };
    json doc;
    try {
        doc = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {  // a syntax error, or a number past a double's range
        return notARecord(ParseReason(e.what()));
    }
    if (!doc.is_object()) return notARecord("not a record line: not a JSON object");
    const auto started = doc.find("started");
    const auto outcome = doc.find("outcome");
    if (started == doc.end() || !started->is_string() || outcome == doc.end() || !outcome->is_number())
        return notARecord("not a record line: no started time or no outcome");
    const auto id = doc.find("record_id");
    const bool keyedByLine = id == doc.end() || !IsRecordId(*id);
    const std::string key = keyedByLine ? Sha256Hex(text) : id->get<std::string>();

    for (int i = 0; i < RuleCount; ++i) {
        const std::optional<std::string> value = ValueOf(doc, Rules[i], key, keyedByLine);
        if (value) AppendCopyValue(row, *value);
        else *row += "\\N";
        *row += '\t';
    }
    AppendCopyValue(row, text);
    *row += '\t' + std::to_string(place.Offset) + '\t' + std::to_string(place.Number) + '\n';
    return {};
}
