// Record lines to their facts: simdjson's DOM parser (docs/performance.md
// says why this one) over a padded copy of the line the reader keeps, the
// fields taken by name, the last of a name given twice.
#include "recordread/line_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <simdjson.h>
#include <vector>

#include "recordread/record_time.h"

namespace {
using simdjson::dom::element;
using simdjson::dom::object;

// 1 << 20 is 1048576, the number spelled out below, so a changed limit does not compile until the
// text is looked at too.
static_assert(LongestRecordLine == 1 << 20, "LongLineWhy gives the number");
constexpr char LongLineText[] = "longer than 1048576 bytes";

// The fields a reader takes, in the order the rule checks them (the
// record's own order); every other field is passed over.
enum class Field : uint8_t {
    // Each value is also an index into FieldNames, so both lists change together. The order
    // matters to Read: Kind comes before the fields whose handling depends on it, and Device
    // before IdText, because reading a device clears its id text.
    Format, Kind, RecordId, Host, Station, Label, AdapterSerial, Program, Catalogue, Started, Ended, Device, IdText,
    Image, Bridged, Outcome, OutcomeText, Cause, Percent, RecordsSent, Retries, Seconds, Time, Event, How, Signal,
    Status, LimitSeconds, Stations, Options, Text, Operator, Lot, WorkOrder, Simulated, UnitSerial, Count
};
constexpr std::string_view FieldNames[] = {
    "format", "kind", "record_id", "host", "station", "label", "adapter_serial", "program", "catalogue",
    "started", "ended", "device", "id_text", "image", "bridged", "outcome", "outcome_text",
    "cause", "percent", "records_sent", "retries", "seconds", "time", "event", "how", "signal",
    "status", "limit_seconds", "stations", "options", "text", "operator", "lot", "work_order", "simulated",
    "unit_serial",
};
constexpr size_t FieldCount = size_t(Field::Count);
// Catches a name added to one list only; two names swapped would still compile.
static_assert(sizeof FieldNames / sizeof FieldNames[0] == FieldCount);

// Whose a field is: every kind's, an attempt's or an event's (a field of
// the other kind is passed over as one the reader does not know).
enum class Whose : uint8_t { Both, Attempt, Event };
// A field not listed here falls to Both and is then type-checked in events and attempts alike, so
// a new field of one kind needs its case. Seconds is Both on purpose of use: an attempt must have
// it, an event may.
constexpr Whose FieldOf(Field f) {
    switch (f) {
    case Field::AdapterSerial: case Field::Started: case Field::Ended: case Field::Device: case Field::IdText:
    case Field::Image: case Field::Bridged: case Field::Outcome: case Field::OutcomeText: case Field::Cause:
    case Field::Percent: case Field::RecordsSent: case Field::Retries: case Field::UnitSerial:
        return Whose::Attempt;
    case Field::Time: case Field::Event: case Field::How: case Field::Signal: case Field::Status:
    case Field::LimitSeconds: case Field::Stations: case Field::Options: case Field::Text:
        return Whose::Event;
    default:
        return Whose::Both;
    }
}

// The fields without which a line is no record of its kind.
constexpr Field RequiredFields[] = {Field::Station, Field::Started, Field::Ended, Field::Outcome, Field::Seconds};
// Station is not among them, since an event may belong to no one station.
constexpr Field RequiredEventFields[] = {Field::Time, Field::Event};

// Deeper than any record: refused before parsing, so that no parser (ours
// or the database's) recurses far.
constexpr int MaxNesting = 32;

// What makes a line no record before it is parsed: nesting past MaxNesting,
// or a \u0000 escape inside a string (no text column of a database holds
// NUL, and no record has one).
const char* RefusedBeforeParsing(std::string_view text) {
    // One pass over the raw bytes that follows only strings and brackets; every other error of
    // syntax is left to the parser. Brackets inside a string do not count, so {"text":"[[["} has
    // depth 1.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                if (text.substr(i + 1, 5) == "u0000") return "a NUL character (U+0000) in a text";
                // Steps over the escaped character, so that \" does not end the string.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // The 32nd open bracket still passes and the 33rd is refused.
            if (++depth > MaxNesting) return "nested deeper than 32 levels";
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return nullptr;
}

// The members of an object by the names asked for, the last of a name given
// twice, in the order of the names.
template <size_t N>
struct Members {
    // Value[i] has a meaning only where Given[i] is true; test that first.
    element Value[N];
    bool Given[N] = {};

    // Gathers without checking types, so only the value given last is ever judged:
    // {"lot":5,"lot":"A"} gives the text A, and {"lot":"A","lot":null} gives null.
    void Take(const object& o, const std::string_view (&names)[N]) {
        for (const auto member : o)
            for (size_t i = 0; i < N; ++i)
                if (member.key == names[i]) {
                    Value[i] = member.value;
                    Given[i] = true;
                    break;
                }
    }
};

// Device uses these by position: the first two must be present, the other three may be absent.
constexpr std::string_view WordNames[] = {"number1", "number2", "hardware_id", "bootloader_id", "software_version"};
// Bridged takes these by position, in step with its tests of Given[0] to Given[3].
constexpr std::string_view BridgedNames[] = {"device", "id_text", "image", "outcome"};
constexpr std::string_view ProgramNames[] = {"name", "version", "build"};
constexpr std::string_view ImageNames[] = {"name", "version", "sha256"};

constexpr int64_t IntMax = std::numeric_limits<int>::max(), IntMin = std::numeric_limits<int>::min();

// A text where the field is one; none otherwise (for the fields the rule
// leaves unchecked).
TextFact TextIfOne(const element& v) {
    std::string_view text;
    // get returns an error code, which is true on failure; a number, a null or an object thus
    // gives none without refusing the line.
    if (v.get_string().get(text)) return std::nullopt;
    return text;
}
}  // namespace

// Lives as long as the reader, because the texts in the facts are views into the parser's storage.
// The next parse reuses that storage and ends them.
struct RecordLineReader::State {
    simdjson::dom::parser Parser;
    std::vector<char> Padded;  // the line, with the padding the parser reads past its end
    char WhyText[256] = "";

    // Returns false so that a check can set the reason and fail in one return statement. The
    // format is argument 2 because the hidden this counts as the first. A longer reason is cut to
    // 255 characters.
    [[gnu::format(printf, 2, 3)]] bool Stop(const char* format, ...) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(WhyText, sizeof WhyText, format, args);
        va_end(args);
        return false;
    }
    // With where "bridged" and name "id_text" this gives "bridged.id_text is not a text or null";
    // an empty where leaves out the dot. The views carry their lengths, as they need not end in
    // NUL.
    bool Wrong(std::string_view where, std::string_view name, const char* wanted) {
        return Stop("%.*s%s%.*s is not %s", int(where.size()), where.data(), where.empty() ? "" : ".",
                    int(name.size()), name.data(), wanted);
    }
    bool Integer(const element& v, std::string_view where, std::string_view name, int64_t low, int64_t high,
                 int& out) {
        int64_t n = 0;
        // A number written 3.0 is parsed as a double and refused as no whole number. The unsigned
        // branch is reached only above the int64 maximum, which is past the upper limit of every
        // caller.
        if (v.is_int64()) n = v.get_int64().value_unsafe();
        else if (v.is_uint64()) return Wrong(where, name, "in range");
        else return Wrong(where, name, "a whole number");
        if (n < low || n > high) return Wrong(where, name, "in range");
        // Loses nothing, as each caller's limits lie within int.
        out = int(n);
        return true;
    }
    // For top-level fields that may be absent. Absence leaves none, but a null that is given is
    // refused: "percent":null is not a whole number.
    bool Integer(const element& v, std::string_view name, int64_t low, int64_t high, std::optional<int>& out) {
        int n = 0;
        if (!Integer(v, "", name, low, high, n)) return false;
        out = n;
        return true;
    }
    // A text, or null where `nullable`.
    bool Text(const element& v, std::string_view where, std::string_view name, TextFact& out, bool nullable) {
        // Cleared first, so a null leaves none and not an earlier value.
        out.reset();
        if (nullable && v.is_null()) return true;
        std::string_view text;
        if (v.get_string().get(text)) return Wrong(where, name, nullable ? "a text or null" : "a text");
        out = text;
        return true;
    }
    bool Time(const element& v, std::string_view name, int64_t& out) {
        std::string_view text;
        // A value that is no text and a text that is no time get the same reason.
        if (v.get_string().get(text) || !ParseRecordTime(text, out)) return Wrong("", name, "a time");
        return true;
    }
    // A device object, or null.
    bool Device(const element& v, std::string_view where, DeviceFact& d) {
        // Clears IdText as well, although it is read from a field beside the device object;
        // callers must therefore read id_text after this.
        d = DeviceFact{};
        if (v.is_null()) return true;
        object o;
        // The object itself is at fault here, so its path goes in as the name: "bridged.device is
        // not an object or null".
        if (v.get_object().get(o)) return Wrong("", where, "an object or null");
        Members<5> words;
        words.Take(o, WordNames);
        // Zero stands in for a word not given; the loop below refuses a missing number1 or
        // number2, and the other three are copied only where given.
        int value[5] = {};
        for (size_t i = 0; i < 5; ++i)
            if (words.Given[i] && !Integer(words.Value[i], where, WordNames[i], 0, 65535, value[i])) return false;
        for (size_t i = 0; i < 2; ++i)
            if (!words.Given[i])
                return Stop("%.*s has no %.*s", int(where.size()), where.data(), int(WordNames[i].size()),
                            WordNames[i].data());
        // Set only after all the checks, so a device that is refused never counts as known. The
        // range 0 to 65535 makes the casts to uint16_t exact.
        d.Known = true;
        d.Number1 = uint16_t(value[0]);
        d.Number2 = uint16_t(value[1]);
        if (words.Given[2]) d.HardwareId = uint16_t(value[2]);
        if (words.Given[3]) d.BootloaderId = uint16_t(value[3]);
        if (words.Given[4]) d.SoftwareVersion = uint16_t(value[4]);
        return true;
    }
    // The device behind a bridge, or null.
    bool Bridged(const element& v, RecordFacts& f) {
        // Bridged keeps the false that Read gave it when it reset the facts.
        if (v.is_null()) return true;
        object o;
        if (v.get_object().get(o)) return Wrong("", "bridged", "an object or null");
        // Any object counts, even an empty one, since none of its members is required.
        f.Bridged = true;
        Members<4> m;
        m.Take(o, BridgedNames);
        // Before id_text, which would otherwise be wiped. An id_text without a device is still
        // kept, with Known false.
        if (m.Given[0] && !Device(m.Value[0], "bridged.device", f.BridgedDevice)) return false;
        if (m.Given[1] && !Text(m.Value[1], "bridged", "id_text", f.BridgedDevice.IdText, true)) return false;
        if (m.Given[2]) Image(m.Value[2], f.BridgedImage);
        if (m.Given[3]) {
            int outcome = 0;
            if (!Integer(m.Value[3], "bridged", "outcome", IntMin, IntMax, outcome)) return false;
            f.BridgedOutcome = outcome;
        }
        return true;
    }
    // The texts of an object the rule leaves unchecked (program, image):
    // each taken where it is one.
    template <size_t N>
    static void Texts(const element& v, const std::string_view (&names)[N], TextFact* const (&out)[N]) {
        // Each name pairs with the pointer at the same place in out. A value that is no object
        // leaves all the targets as they were, which is none after the reset in Read.
        object o;
        if (v.get_object().get(o)) return;
        Members<N> m;
        m.Take(o, names);
        for (size_t i = 0; i < N; ++i)
            if (m.Given[i]) *out[i] = TextIfOne(m.Value[i]);
    }
    static void Image(const element& v, ImageFact& image) {
        Texts(v, ImageNames, {&image.Name, &image.Version, &image.Sha256});
    }

    bool Read(std::string_view text, RecordFacts& f);
};

bool RecordLineReader::State::Read(std::string_view text, RecordFacts& f) {
    // Nothing of the line before may remain, and the defaults carry meaning: a line without kind
    // is an attempt, and one without format is format 1.
    f = RecordFacts{};
    WhyText[0] = '\0';
    // The length counts a carriage return before the line feed, as a holder
    // that stores lines of at most that length counts it.
    if (text.size() > LongestRecordLine) return Stop("%s", LongLineText);
    text = WithoutLineEnd(text);
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) return Stop("an empty line");
    if (const char* refused = RefusedBeforeParsing(text)) return Stop("%s", refused);
    // Grows but never shrinks, so after the longest line so far no more allocation is needed here.
    // Bytes left from an earlier line may follow the text, outside the length given to the parser.
    if (Padded.size() < text.size() + simdjson::SIMDJSON_PADDING) Padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
    std::copy(text.begin(), text.end(), Padded.begin());
    element root;
    // The false tells the parser not to make a padded copy of its own, which it may skip only
    // because Padded has the room past the text.
    if (const auto error = Parser.parse(Padded.data(), text.size(), false).get(root))
        return Stop("not JSON (%s)", simdjson::error_message(error));
    object top;
    if (root.get_object().get(top)) return Stop("not a JSON object");
    Members<FieldCount> m;
    m.Take(top, FieldNames);
    auto name = [](Field field) { return FieldNames[size_t(field)]; };
    // Walks the fields in the enum's order, not the line's. A line with several wrong fields is
    // thus always refused for the same one, and a kind written last still governs the fields
    // before it.
    for (size_t i = 0; i < FieldCount; ++i) {
        if (!m.Given[i]) continue;
        const Field field = Field(i);
        const element& v = m.Value[i];
        // A kind this reader does not know: only its key is taken.
        if (f.Kind == LineKind::Unknown) {
            // Format stands before Kind, so it has been checked even here. A record_id that is not
            // a text gives none and does not refuse the line.
            if (field == Field::RecordId) f.RecordId = TextIfOne(v);
            continue;
        }
        const Whose whose = FieldOf(field);
        // Skipped before its type is looked at: an event with "percent":"x" is still read.
        if (whose == Whose::Attempt && f.Kind != LineKind::Attempt) continue;
        if (whose == Whose::Event && f.Kind != LineKind::Event) continue;
        bool ok = true;
        switch (field) {
        case Field::Format: ok = Integer(v, "", name(field), 1, IntMax, f.Format); break;
        case Field::Kind:
            // Null is refused, so whenever a kind was given and accepted, KindName holds a text.
            ok = Text(v, "", name(field), f.KindName, false);
            // The match is exact: "Attempt" with a capital is an unknown kind, not an error.
            if (ok) f.Kind = *f.KindName == "attempt" ? LineKind::Attempt
                             : *f.KindName == "event" ? LineKind::Event
                                                      : LineKind::Unknown;
            break;
        case Field::RecordId: ok = Text(v, "", name(field), f.RecordId, true); break;
        case Field::Host: ok = Text(v, "", name(field), f.Host, true); break;
        case Field::Station: {
            // An event of station mode itself is of no one station.
            TextFact station;
            // Null is accepted for an event only. It goes through a local because Station is a
            // plain view, which stays empty for null.
            ok = Text(v, "", name(field), station, f.Kind == LineKind::Event);
            if (ok && station) f.Station = *station;
            break;
        }
        case Field::Label: ok = Text(v, "", name(field), f.Label, true); break;
        case Field::AdapterSerial: ok = Text(v, "", name(field), f.AdapterSerial, true); break;
        case Field::Program: Texts(v, ProgramNames, {&f.ProgramName, &f.ProgramVersion, &f.ProgramBuild}); break;
        case Field::Catalogue: f.Catalogue = TextIfOne(v); break;
        case Field::Started: ok = Time(v, name(field), f.StartedMs); break;
        case Field::Ended: ok = Time(v, name(field), f.EndedMs); break;
        case Field::Device: ok = Device(v, name(field), f.Device); break;
        case Field::IdText: ok = Text(v, "", name(field), f.Device.IdText, true); break;  // after the device
        case Field::Image: Image(v, f.Image); break;
        case Field::Bridged: ok = Bridged(v, f); break;
        case Field::Outcome: ok = Integer(v, "", name(field), IntMin, IntMax, f.Outcome); break;
        case Field::OutcomeText: ok = Text(v, "", name(field), f.OutcomeText, true); break;
        case Field::Cause: ok = Text(v, "", name(field), f.Cause, true); break;
        case Field::Percent: ok = Integer(v, name(field), 0, 100, f.Percent); break;
        case Field::RecordsSent: ok = Integer(v, name(field), 0, IntMax, f.RecordsSent); break;
        case Field::Retries: ok = Integer(v, name(field), 0, IntMax, f.Retries); break;
        case Field::Seconds: {
            if (!v.is_number()) return Wrong("", name(field), "a number");
            // JSON does not fix how a number is written: 12 arrives as an integer and 12.5 as a
            // double, so each form is taken and turned into a double.
            const double seconds = v.is_double()  ? v.get_double().value_unsafe()
                                   : v.is_int64() ? double(v.get_int64().value_unsafe())
                                                  : double(v.get_uint64().value_unsafe());
            if (seconds < 0) return Wrong("", name(field), "in range");
            if (f.Kind == LineKind::Event) f.Event.Seconds = seconds;
            else f.Seconds = seconds;
            break;
        }
        case Field::Time: ok = Time(v, name(field), f.Event.TimeMs); break;
        case Field::Event: {
            TextFact event;
            ok = Text(v, "", name(field), event, false);
            if (ok) f.Event.Event = *event;
            break;
        }
        case Field::How: ok = Text(v, "", name(field), f.Event.How, true); break;
        case Field::Signal: ok = Text(v, "", name(field), f.Event.Signal, true); break;
        case Field::Status: ok = Integer(v, name(field), 0, 255, f.Event.Status); break;
        case Field::LimitSeconds: {
            // The fact holds an int64_t while the range check fills an optional int, so the value
            // passes through this local, which is set whenever ok is true.
            std::optional<int> limit;
            ok = Integer(v, name(field), 0, IntMax, limit);
            if (ok) f.Event.LimitSeconds = *limit;
            break;
        }
        case Field::Stations: ok = Integer(v, name(field), 0, IntMax, f.Event.Stations); break;
        case Field::Options: ok = Text(v, "", name(field), f.Event.Options, true); break;
        case Field::Text: ok = Text(v, "", name(field), f.Event.Text, true); break;
        case Field::Operator: ok = Text(v, "", name(field), f.Operator, true); break;
        case Field::Lot: ok = Text(v, "", name(field), f.Lot, true); break;
        case Field::WorkOrder: ok = Text(v, "", name(field), f.WorkOrder, true); break;
        case Field::Simulated:
            // Unlike the texts that may be null, a null is refused here; an absent field means
            // false.
            if (!v.is_bool()) return Wrong("", name(field), "true or false");
            f.Simulated = v.get_bool().value_unsafe();
            break;
        case Field::UnitSerial: ok = Text(v, "", name(field), f.UnitSerial, true); break;
        // Not reached, as the loop stops before Count; it completes the switch.
        case Field::Count: break;
        }
        if (!ok) return false;
    }
    // No field is required of an unknown kind, not even a record_id.
    if (f.Kind == LineKind::Unknown) return true;
    if (f.Kind == LineKind::Event) {
        for (const Field required : RequiredEventFields)
            if (!m.Given[size_t(required)])
                return Stop("an event with no %.*s", int(name(required).size()), name(required).data());
        return true;
    }
    // Presence is enough to test, since the loop has already refused a null or wrongly typed value
    // in these fields.
    for (const Field required : RequiredFields)
        if (!m.Given[size_t(required)]) return Stop("no %.*s", int(name(required).size()), name(required).data());
    return true;
}

const char* LongLineWhy() { return LongLineText; }

// Takes off one carriage return at most; a second one stays in the text.
std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

RecordLineReader::RecordLineReader() : S(std::make_unique<State>()) {}
// Defined here because unique_ptr needs State complete to delete it, and the header only declares
// it.
RecordLineReader::~RecordLineReader() = default;

bool RecordLineReader::ReadLine(std::string_view line, RecordFacts& facts) { return S->Read(line, facts); }

// Reads the whole line before looking at its kind, so a malformed event gets its own reason and
// not that it is an event. When the kind alone is refused, facts is still filled.
bool RecordLineReader::Read(std::string_view line, RecordFacts& facts) {
    if (!S->Read(line, facts)) return false;
    switch (facts.Kind) {
    case LineKind::Attempt: return true;
    case LineKind::Event: return S->Stop("a station's event, not an attempt");
    case LineKind::Unknown:
        // KindName is set here, because only a kind given as a text can become Unknown.
        return S->Stop("a line of kind \"%.*s\", which this reader does not know", int(facts.KindName->size()),
                       facts.KindName->data());
    }
    return false;
}

// Points into the reader's own buffer: the next read overwrites it, and a successful one leaves it
// empty.
const char* RecordLineReader::Why() const { return S->WhyText; }
