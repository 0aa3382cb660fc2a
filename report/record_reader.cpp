// Record lines to attempts: simdjson's DOM parser (docs/performance.md says
// why this one), the fields taken by name, and several threads for many
// lines.
#include "report/record_reader.h"

#include "report/times.h"

#include <openssl/evp.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <simdjson.h>
#include <thread>
#include <vector>

namespace {
using simdjson::dom::element;
using simdjson::dom::element_type;

// The fields the report reads; everything else is passed over.
enum class Field : uint8_t {
    Other,
    Format, RecordId, Host, Station, Label, AdapterSerial, Started, Ended, Device, IdText, Bridged,
    Outcome, OutcomeText, Cause, Percent, RecordsSent, Retries, Seconds, Operator, Lot, WorkOrder,
};

struct Name {
    std::string_view Text;
    Field Is;
};
constexpr Name TopFields[] = {
    {"format", Field::Format},         {"record_id", Field::RecordId},
    {"host", Field::Host},             {"station", Field::Station},
    {"label", Field::Label},           {"adapter_serial", Field::AdapterSerial},
    {"started", Field::Started},       {"ended", Field::Ended},
    {"device", Field::Device},         {"id_text", Field::IdText},
    {"bridged", Field::Bridged},       {"outcome", Field::Outcome},
    {"outcome_text", Field::OutcomeText}, {"cause", Field::Cause},
    {"percent", Field::Percent},       {"records_sent", Field::RecordsSent},
    {"retries", Field::Retries},       {"seconds", Field::Seconds},
    {"operator", Field::Operator},     {"lot", Field::Lot},
    {"work_order", Field::WorkOrder},
};
constexpr std::string_view DeviceWords[] = {"number1", "number2", "hardware_id", "bootloader_id",
                                            "software_version"};

Field FieldOf(std::string_view key) {
    // By length and first letter before the whole name: most fields are
    // told apart without comparing a name at all.
    for (const Name& n : TopFields)
        if (key.size() == n.Text.size() && key[0] == n.Text[0] && key == n.Text) return n.Is;
    return Field::Other;
}

// Deeper than any record: refused before parsing, so that no parser (ours,
// zepran-ship's or the database's) recurses far.
constexpr int MaxNesting = 32;

// What makes a line no record before it is parsed: nesting past MaxNesting,
// or a \u0000 escape inside a string (no text column of a database holds
// NUL, and no record has one).
const char* RefusedBeforeParsing(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                if (text.substr(i + 1, 5) == "u0000") return "a NUL character (U+0000) in a text";
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > MaxNesting) return "nested deeper than 32 levels";
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return nullptr;
}

// The fields without which a line is no record.
constexpr uint32_t Bit(Field f) { return 1u << unsigned(f); }
constexpr Field RequiredFields[] = {Field::Station, Field::Started, Field::Ended, Field::Outcome, Field::Seconds};

// Reads one line's fields into an attempt; the first field of the wrong
// type ends it with why. One per thread, line after line.
class LineReader {
public:
    std::string Why;
    std::string RecordId;  // the line's, for knowing a record read twice

    bool Read(std::string_view text, Attempt& a) {
        a = Attempt{};
        Why.clear();
        RecordId.clear();
        // The length counts a carriage return before the line feed, as a
        // holder that stores lines of at most that length counts it.
        if (text.size() > LongestRecordLine) return Stop(LongLineWhy());
        text = LineText(text);
        if (text.find_first_not_of(" \t\r") == std::string_view::npos) return Stop("an empty line");
        if (const char* refused = RefusedBeforeParsing(text)) return Stop(refused);
        element root;
        // The parser copies the line into its own padded buffer.
        if (const auto error = Parser.parse(text.data(), text.size(), true).get(root))
            return Stop(std::string("not JSON (") + simdjson::error_message(error) + ")");
        simdjson::dom::object top;
        if (root.get_object().get(top)) return Stop("not a JSON object");
        uint32_t seen = 0;
        std::string_view lineOutcomeText;
        Words unitWords, bridgedWords;
        for (const auto field : top) {
            const Field f = FieldOf(field.key);
            if (f == Field::Other) continue;
            seen |= Bit(f);
            const element& v = field.value;
            const std::string_view name = field.key;
            bool ok = true;
            switch (f) {
            case Field::Format: ok = Integer(v, name, 1, IntMax, a.Format); break;
            case Field::RecordId: ok = Text(v, name, RecordId, true); break;
            case Field::Host: ok = Text(v, name, a.Host, true); break;
            case Field::Station: ok = Text(v, name, a.Station, false); break;
            case Field::Label: ok = Text(v, name, a.Label, true); break;
            case Field::AdapterSerial:
            case Field::Operator:
            case Field::WorkOrder: ok = Text(v, name, Scratch, true); break;
            case Field::Lot: ok = Text(v, name, a.Lot, true); break;
            case Field::Started: ok = Time(v, name, a.StartedMs); break;
            case Field::Ended: ok = Time(v, name, a.EndedMs); break;
            case Field::Device: ok = Device(v, "device", a.Device, unitWords); break;
            case Field::IdText: ok = Text(v, name, a.Device.IdText, true); break;
            case Field::Bridged: ok = Bridged(v, a, bridgedWords); break;
            case Field::Outcome: ok = Integer(v, name, IntMin, IntMax, a.Outcome); break;
            case Field::OutcomeText:
                ok = Text(v, name, Scratch, true);
                lineOutcomeText = v.is_string() ? std::string_view(v.get_string().value_unsafe()) : "";
                break;
            case Field::Cause: ok = Text(v, name, a.Cause, true); break;
            case Field::Percent: ok = Integer(v, name, 0, 100, Number); break;
            case Field::RecordsSent:
            case Field::Retries: ok = Integer(v, name, 0, IntMax, f == Field::Retries ? a.Retries : Number); break;
            case Field::Seconds:
                if (!v.is_number()) return Wrong(name, "a number");
                a.Seconds = v.is_double() ? v.get_double().value_unsafe()
                            : v.is_int64() ? double(v.get_int64().value_unsafe())
                                           : double(v.get_uint64().value_unsafe());
                if (a.Seconds < 0) return Wrong(name, "in range");
                break;
            case Field::Other: break;
            }
            if (!ok) return false;
        }
        for (const Field f : RequiredFields)
            if (!(seen & Bit(f))) {
                for (const Name& n : TopFields)
                    if (n.Is == f) return Stop("no " + std::string(n.Text));
            }
        Finish(a.Device, unitWords);
        if (a.Bridged) {
            Finish(a.BridgedDevice, bridgedWords);
        } else {
            a.BridgedDevice = DeviceRef{};
            a.HasBridgedOutcome = false;
        }
        a.Class = OutcomeClassOf(a.Outcome);
        if (!IsKnownOutcome(a.Outcome)) a.OutcomeText = lineOutcomeText;
        return true;
    }

private:
    static constexpr int64_t IntMax = std::numeric_limits<int>::max(), IntMin = std::numeric_limits<int>::min();

    // The identity words of one device object.
    struct Words {
        uint32_t Seen = 0;
        uint16_t Value[5] = {};  // number1, number2, hardware_id, bootloader_id, software_version
    };

    bool Stop(std::string why) {
        Why = std::move(why);
        return false;
    }
    bool Wrong(std::string_view name, const char* wanted) {
        return Stop(std::string(name) + " is not " + wanted);
    }
    bool Integer(const element& v, std::string_view name, int64_t low, int64_t high, int& out) {
        int64_t n = 0;
        if (v.is_int64()) n = v.get_int64().value_unsafe();
        else if (v.is_uint64()) return Wrong(name, "in range");
        else return Wrong(name, "a whole number");
        if (n < low || n > high) return Wrong(name, "in range");
        out = int(n);
        return true;
    }
    bool Text(const element& v, std::string_view name, std::string& out, bool nullable) {
        if (nullable && v.is_null()) {
            out.clear();
            return true;
        }
        std::string_view text;
        if (v.get_string().get(text)) return Wrong(name, nullable ? "a text or null" : "a text");
        out.assign(text);
        return true;
    }
    bool Time(const element& v, std::string_view name, int64_t& out) {
        std::string_view text;
        if (v.get_string().get(text) || !ParseRecordTime(text, out)) return Wrong(name, "a time");
        return true;
    }
    // A device object, or null.
    bool Device(const element& v, const char* where, DeviceRef& d, Words& w) {
        d = DeviceRef{};
        w = Words{};
        if (v.is_null()) return true;
        simdjson::dom::object o;
        if (v.get_object().get(o)) return Wrong(where, "an object or null");
        for (const auto field : o) {
            for (int i = 0; i < 5; ++i) {
                if (field.key != DeviceWords[i]) continue;
                int word = 0;
                if (!Integer(field.value, std::string(where) + "." + std::string(field.key), 0, 65535, word))
                    return false;
                w.Value[i] = uint16_t(word);
                w.Seen |= 1u << i;
            }
        }
        if (!(w.Seen & 1)) return Stop(std::string(where) + " has no number1");
        if (!(w.Seen & 2)) return Stop(std::string(where) + " has no number2");
        d.Known = true;
        d.Number1 = w.Value[0];
        d.Number2 = w.Value[1];
        return true;
    }
    // The device behind a bridge, or null.
    bool Bridged(const element& v, Attempt& a, Words& w) {
        a.Bridged = false;
        a.BridgedDevice = DeviceRef{};
        a.HasBridgedOutcome = false;
        if (v.is_null()) return true;
        simdjson::dom::object o;
        if (v.get_object().get(o)) return Wrong("bridged", "an object or null");
        a.Bridged = true;
        std::string idText;
        for (const auto field : o) {
            if (field.key == "device") {
                if (!Device(field.value, "bridged.device", a.BridgedDevice, w)) return false;
            } else if (field.key == "id_text") {
                if (!Text(field.value, "bridged.id_text", idText, true)) return false;
            } else if (field.key == "outcome") {
                if (!Integer(field.value, "bridged.outcome", IntMin, IntMax, a.BridgedOutcome)) return false;
                a.HasBridgedOutcome = true;
            }
        }
        a.BridgedDevice.IdText = idText;
        return true;
    }
    // A device's id_text: the line's, or for format 1 (which has none) the
    // pane's ID line made from its words.
    static void Finish(DeviceRef& d, const Words& w) {
        if (!d.Known) {
            d.IdText.clear();
            return;
        }
        if (!d.IdText.empty()) return;
        char text[64];
        if (w.Seen == 0x1F)
            std::snprintf(text, sizeof text, "(%05u:%05u) H:%04X B:%04X S:%04X", unsigned(w.Value[0]),
                          unsigned(w.Value[1]), unsigned(w.Value[2]), unsigned(w.Value[3]), unsigned(w.Value[4]));
        else
            std::snprintf(text, sizeof text, "(%05u:%05u)", unsigned(w.Value[0]), unsigned(w.Value[1]));
        d.IdText = text;
    }

    simdjson::dom::parser Parser;
    std::string Scratch;  // fields checked but not kept
    int Number = 0;
};
}  // namespace

std::string_view LineText(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

const char* LongLineWhy() {
    static const std::string why = "longer than " + std::to_string(LongestRecordLine) + " bytes";
    return why.c_str();
}

LineError ParseRecordLine(std::string_view text, Attempt& attempt) {
    // One reader a thread, line after line: its parser keeps its buffers.
    thread_local LineReader reader;
    if (reader.Read(text, attempt)) return {};
    return {.Kind = LineErrorKind::NotARecord, .Message = reader.Why};
}

size_t RecordKeyHash::operator()(const RecordKey& k) const {
    // The key is random bits or a digest already: any eight of them do.
    uint64_t h;
    std::memcpy(&h, k.data() + 1, sizeof h);
    return size_t(h ^ k[0]);
}

namespace {
// A record's key: its record_id when it is 32 hex digits (16 bytes), else
// the SHA-256 of its record_id, or of its text for a line without one.
RecordKey KeyOf(const std::string& recordId, std::string_view text) {
    RecordKey key{};
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (recordId.size() == 32) {
        bool ok = true;
        for (size_t i = 0; i < 16 && ok; ++i) {
            const int hi = hex(recordId[2 * i]), lo = hex(recordId[2 * i + 1]);
            ok = hi >= 0 && lo >= 0;
            key[1 + i] = uint8_t(hi << 4 | lo);
        }
        if (ok) {
            key[0] = 'I';
            return key;
        }
        key = RecordKey{};
    }
    std::string_view what = text;
    key[0] = 'T';
    if (!recordId.empty()) {
        what = recordId;
        key[0] = 'H';
    }
    unsigned int n = 0;
    EVP_Digest(what.data(), what.size(), key.data() + 1, &n, EVP_sha256(), nullptr);
    return key;
}

// What a worker thread tells of one line besides its attempt, which it
// writes straight into the set's list.
struct Verdict {
    bool Ok = false;
    std::string Why;
    RecordKey Key{};
};

void ParseSlice(std::span<const RecordText> texts, Attempt* attempts, Verdict* verdicts) {
    LineReader reader;
    for (size_t i = 0; i < texts.size(); ++i) {
        Verdict& v = verdicts[i];
        if (!texts[i].Aside.empty()) {
            v.Why.assign(texts[i].Aside);
            continue;
        }
        v.Ok = reader.Read(texts[i].Text, attempts[i]);
        if (v.Ok) v.Key = KeyOf(reader.RecordId, LineText(texts[i].Text));
        else v.Why = reader.Why;
    }
}

// The processors this process may run on (taskset counts).
unsigned WorkerCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

// Below this many lines a slice is not worth a thread.
constexpr size_t LinesPerThread = 2000;
}  // namespace

int RecordReader::SourceIndex(std::string_view source) {
    // Line after line comes from the same source.
    if (size_t(LastIndex) < Into.Sources.size() && Into.Sources[size_t(LastIndex)] == source) return LastIndex;
    for (size_t i = 0; i < Into.Sources.size(); ++i)
        if (Into.Sources[i] == source) return LastIndex = int(i);
    Into.Sources.emplace_back(source);
    return LastIndex = int(Into.Sources.size()) - 1;
}

void RecordReader::Read(std::span<const RecordText> texts) {
    // Each line is parsed into its place at the end of the list; lines that
    // are not records, and records read before, are taken out after.
    const size_t base = Into.Attempts.size();
    Into.Attempts.resize(base + texts.size());
    Attempt* attempts = Into.Attempts.data() + base;
    std::vector<Verdict> verdicts(texts.size());
    const size_t workers = std::max<size_t>(1, std::min<size_t>(WorkerCount(), texts.size() / LinesPerThread));
    if (workers == 1) {
        ParseSlice(texts, attempts, verdicts.data());
    } else {
        std::vector<std::thread> threads;
        const size_t per = (texts.size() + workers - 1) / workers;
        for (size_t from = 0; from < texts.size(); from += per) {
            const size_t n = std::min(per, texts.size() - from);
            threads.emplace_back(ParseSlice, texts.subspan(from, n), attempts + from, verdicts.data() + from);
        }
        for (std::thread& t : threads) t.join();
    }
    Into.Lines += long(texts.size());
    size_t kept = base;
    for (size_t i = 0; i < texts.size(); ++i) {
        Verdict& v = verdicts[i];
        const int source = SourceIndex(texts[i].Source);
        if (!v.Ok) {
            Into.NotRecords.push_back(NotARecord{source, texts[i].Line, std::move(v.Why)});
            continue;
        }
        if (!Seen.insert(v.Key).second) {
            ++Into.Duplicates;
            continue;
        }
        Attempt& a = Into.Attempts[base + i];
        a.Source = source;
        a.Line = texts[i].Line;
        if (kept != base + i) Into.Attempts[kept] = std::move(a);
        ++kept;
    }
    Into.Attempts.resize(kept);
}
