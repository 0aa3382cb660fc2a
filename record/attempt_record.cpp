// The attempt record's JSON line, into a fixed buffer.
#include "record/attempt_record.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "control/catalogue_facts.h"
#include "record/outcomes.h"

// The longest line: every byte of the longest station name, host name and
// trace file name escaped (6 bytes each), every outside text at twice its
// length (\" and \\), and the rest of the line, which is well within 4 KiB.
static_assert(6 * (MaxStationName + MaxHostName + TraceFileNameSize) + 4 * 2 * MaxOutsideText + 4096 <=
                  RecordLineSize,
              "a record line of the longest names must fit RecordLineSize");

namespace {
void AddDevice(LineText& o, const DeviceFacts& d) {
    if (!d.Known) return o.Add("null");
    o.Add("{");
    o.Member("number1");
    o.Number(d.Number1);
    o.Member("number2");
    o.Number(d.Number2);
    o.Member("hardware_id");
    o.Number(d.HardwareId);
    o.Member("bootloader_id");
    o.Number(d.BootloaderId);
    o.Member("software_version");
    o.Number(d.SoftwareVersion);
    o.Add("}");
}

void AddIdText(LineText& o, const DeviceFacts& d) {
    if (!d.Known) return o.Add("null");
    o.Field(d.IdText, sizeof d.IdText);
}

void AddImage(LineText& o, const ImageFacts& i) {
    if (!i.Chosen) return o.Add("null");
    char version[8];
    std::snprintf(version, sizeof version, "%02X.%02X", unsigned(i.Major), unsigned(i.Minor));
    char digest[DigestTextSize];
    DigestText(i.Sha256, digest);
    o.Add("{");
    o.Member("name");
    o.Field(i.Name, sizeof i.Name);
    o.Member("version");
    o.String(version);
    o.Member("sha256");
    o.String(digest);
    o.Add("}");
}

void AddTraceFile(LineText& o, const AttemptFacts& f) {
    char name[TraceFileNameSize];
    std::memcpy(name, f.TraceFile, sizeof name);
    name[sizeof name - 1] = '\0';
    o.StringOrNull(name[0] ? name : nullptr);
}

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

bool IsOutsideTextValid(const char* text) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p, ++n)
        if (*p < 0x20 || *p >= 0x7F || n >= MaxOutsideText) return false;
    return true;
}

namespace {
// The attempt line's members: the writer's head, the adapter, the writer's
// program, the attempt, and the job's texts last.
void AttemptMembers(LineText& o, const RecordContext& c, const void* facts) {
    const AttemptFacts& f = *static_cast<const AttemptFacts*>(facts);
    char started[UtcTextSize], ended[UtcTextSize], seconds[24];
    FormatUtc(f.StartedMs, started);
    FormatUtc(f.EndedMs, ended);
    std::snprintf(seconds, sizeof seconds, "%u.%03u", f.DurationMs / 1000, f.DurationMs % 1000);

    AddWriterHead(o, c);
    o.Member("adapter_serial");
    o.Field(f.AdapterSerial, sizeof f.AdapterSerial);
    AddWriterProgram(o, c);
    o.Member("started");
    o.String(started);
    o.Member("ended");
    o.String(ended);
    o.Member("device");
    AddDevice(o, f.Device);
    o.Member("id_text");
    AddIdText(o, f.Device);
    o.Member("image");
    AddImage(o, f.Image);
    o.Member("bridged");
    if (!f.Bridged) {
        o.Add("null");
    } else {
        o.Add("{");
        o.Member("device");
        AddDevice(o, f.BridgedDevice);
        o.Member("id_text");
        AddIdText(o, f.BridgedDevice);
        o.Member("image");
        AddImage(o, f.BridgedImage);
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
    o.Member("trace_file");
    AddTraceFile(o, f);
    AddWriterJob(o, c);
    if (f.HasScanner) {
        o.Member("unit_serial");
        o.StringOrNull(f.UnitSerial[0] ? f.UnitSerial : nullptr);
    }
}

// The id drawn as the attempt found its device: 32 hex digits, or none (the
// facts crossed a pipe; a malformed id is no id).
const char* AttemptRecordId(const void* facts) {
    const char* id = static_cast<const AttemptFacts*>(facts)->RecordId;
    for (size_t i = 0; i < RecordIdSize - 1; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(id[i]))) return nullptr;
    return id[RecordIdSize - 1] == '\0' ? id : nullptr;
}
}  // namespace

const RecordLineKind AttemptLine = {
    .Kind = "attempt", .What = "attempt", .Members = AttemptMembers, .RecordIdOf = AttemptRecordId};

size_t FormatRecordLine(const RecordContext& c, const AttemptFacts& f, char* out, size_t size) {
    return FormatLine(c, AttemptLine, &f, out, size);
}
