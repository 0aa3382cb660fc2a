// The attempt record's JSON line, into a fixed buffer.
#include "record/attempt_record.h"

#include <cstdio>
#include <cstring>

#include "control/catalogue_facts.h"
#include "record/json_text.h"
#include "record/outcomes.h"

// The longest line: every byte of the longest station name and host name
// escaped (6 bytes each), every outside text at twice its length (\" and
// \\), and the rest of the line, which is well within 4 KiB.
static_assert(6 * (MaxStationName + MaxHostName) + 4 * 2 * MaxOutsideText + 4096 <= RecordLineSize,
              "a record line of the longest names must fit RecordLineSize");

namespace {
// Appends to a text with room checks; Full latches once anything was cut.
struct Out {
    char* Text;
    size_t Size, Used;
    bool Full;
    void Add(const char* s, size_t n) {
        if (Full || Used + n >= Size) {
            Full = true;
            return;
        }
        std::memcpy(Text + Used, s, n);
        Used += n;
        Text[Used] = '\0';
    }
    void Add(const char* s) { Add(s, std::strlen(s)); }
    void Number(long long v) {
        char n[24];
        Add(n, size_t(std::snprintf(n, sizeof n, "%lld", v)));
    }
    // A JSON string (record/json_text.h: a path need not be UTF-8; each
    // byte stays recoverable).
    void String(const char* s) {
        Add("\"");
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
            char e[JsonByteSize];
            Add(e, JsonEscapedByte(*p, e));
        }
        Add("\"");
    }
    void StringOrNull(const char* s) {
        if (s) String(s);
        else Add("null");
    }
    // A field of a struct that may lack its NUL.
    void Field(const char* s, size_t size) {
        char copy[80];
        const size_t n = size < sizeof copy ? size : sizeof copy - 1;
        std::memcpy(copy, s, n);
        copy[n] = '\0';
        String(copy);
    }
    // Kept out of line, so that a key stays whole in the program's data
    // rather than being folded into pieces of the code that writes it.
    [[gnu::noinline]] void Member(const char* name) {
        Add(Used > 0 && Text[Used - 1] != '{' ? ",\"" : "\"");
        Add(name);
        Add("\":");
    }
    void Device(const DeviceFacts& d) {
        if (!d.Known) return Add("null");
        Add("{");
        Member("number1");
        Number(d.Number1);
        Member("number2");
        Number(d.Number2);
        Member("hardware_id");
        Number(d.HardwareId);
        Member("bootloader_id");
        Number(d.BootloaderId);
        Member("software_version");
        Number(d.SoftwareVersion);
        Add("}");
    }
    void IdText(const DeviceFacts& d) {
        if (!d.Known) return Add("null");
        Field(d.IdText, sizeof d.IdText);
    }
    void Image(const ImageFacts& i) {
        if (!i.Chosen) return Add("null");
        char version[8];
        std::snprintf(version, sizeof version, "%02X.%02X", unsigned(i.Major), unsigned(i.Minor));
        char digest[DigestTextSize];
        DigestText(i.Sha256, digest);
        Add("{");
        Member("name");
        Field(i.Name, sizeof i.Name);
        Member("version");
        String(version);
        Member("sha256");
        String(digest);
        Add("}");
    }
};

// The cause a line gives: a failure's, and a silent repeat's; none for the rest.
bool HasCause(const AttemptFacts& f) {
    const OutcomeClass c = OutcomeClassOf(f.Outcome);
    return (c == OutcomeClass::Failed || c == OutcomeClass::Repeated) && f.Why != Cause::None &&
           f.Why != Cause::Interrupted;
}
}  // namespace

void FormatUtc(int64_t ms, char out[UtcTextSize]) {
    // Days to a civil date (proleptic Gregorian), so that no platform's
    // gmtime is needed.
    const int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const int millis = int(ms - seconds * 1000);
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const int64_t inDay = seconds - days * 86400;
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const long long year = (long long)(yoe + era * 400 + (month <= 2 ? 1 : 0));
    std::snprintf(out, UtcTextSize, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, int(inDay / 3600),
                  int(inDay / 60 % 60), int(inDay % 60), millis);
}

void FormatRecordId(const uint8_t random[16], char out[RecordIdSize]) {
    constexpr char Hex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = Hex[random[i] >> 4];
        out[2 * i + 1] = Hex[random[i] & 0x0F];
    }
    out[32] = '\0';
}

bool IsOutsideTextValid(const char* text) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p, ++n)
        if (*p < 0x20 || *p >= 0x7F || n >= MaxOutsideText) return false;
    return true;
}

size_t FormatRecordLine(const RecordContext& c, const AttemptFacts& f, char* out, size_t size) {
    if (size == 0) return 0;
    Out o{out, size, 0, false};
    out[0] = '\0';
    char started[UtcTextSize], ended[UtcTextSize], seconds[24];
    FormatUtc(f.StartedMs, started);
    FormatUtc(f.EndedMs, ended);
    std::snprintf(seconds, sizeof seconds, "%u.%03u", f.DurationMs / 1000, f.DurationMs % 1000);

    o.Add("{");
    o.Member("format");
    o.Number(RecordFormat);
    o.Member("record_id");
    o.String(c.RecordId);
    o.Member("host");
    o.String(c.Host);
    o.Member("station");
    o.String(c.Station);
    o.Member("label");
    o.StringOrNull(c.Label);
    o.Member("adapter_serial");
    o.Field(f.AdapterSerial, sizeof f.AdapterSerial);
    o.Member("program");
    o.Add("{");
    o.Member("name");
    o.String(c.ProgramName);
    o.Member("version");
    o.String(c.ProgramVersion);
    o.Member("build");
    o.String(c.ProgramBuild);
    o.Add("}");
    o.Member("catalogue");
    o.String(c.Catalogue);
    o.Member("started");
    o.String(started);
    o.Member("ended");
    o.String(ended);
    o.Member("device");
    o.Device(f.Device);
    o.Member("id_text");
    o.IdText(f.Device);
    o.Member("image");
    o.Image(f.Image);
    o.Member("bridged");
    if (!f.Bridged) {
        o.Add("null");
    } else {
        o.Add("{");
        o.Member("device");
        o.Device(f.BridgedDevice);
        o.Member("id_text");
        o.IdText(f.BridgedDevice);
        o.Member("image");
        o.Image(f.BridgedImage);
        o.Member("outcome");
        o.Number(f.BridgedOutcome);
        o.Add("}");
    }
    o.Member("outcome");
    o.Number(f.Outcome);
    o.Member("outcome_text");
    o.String(OutcomeText(f.Outcome));
    o.Member("cause");
    o.StringOrNull(HasCause(f) ? CauseName(f.Why) : nullptr);
    o.Member("percent");
    o.Number(f.Percent);
    o.Member("records_sent");
    o.Number(f.RecordsSent);
    o.Member("retries");
    o.Number(f.Retries);
    o.Member("seconds");
    o.Add(seconds);
    o.Member("operator");
    o.StringOrNull(c.Operator);
    o.Member("lot");
    o.StringOrNull(c.Lot);
    o.Member("work_order");
    o.StringOrNull(c.WorkOrder);
    o.Add("}\n");
    if (o.Full) {
        out[0] = '\0';
        return 0;
    }
    return o.Used;
}
