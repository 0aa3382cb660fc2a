// Record lines to the report's attempts: the record's reader on each line,
// owning copies of what the figures keep, and several threads for many
// lines.
#include "report/record_reader.h"

#include <sched.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "record/identity_text.h"
#include "record/outcomes.h"

namespace {
std::string Kept(const TextFact& text) { return text ? std::string(*text) : std::string(); }

// A device's key and the text it is shown by: the line's id_text, or for
// format 1 (which has none) the pane's ID line made from its words, or
// only its two numbers where the line gives no more.
DeviceRef DeviceOf(const DeviceFact& d) {
    DeviceRef r;
    if (!d.Known) return r;
    r.Known = true;
    r.Number1 = d.Number1;
    r.Number2 = d.Number2;
    if (d.IdText && !d.IdText->empty()) {
        r.IdText = *d.IdText;
        return r;
    }
    char text[IdentityTextSize];
    const bool whole = d.HardwareId && d.BootloaderId && d.SoftwareVersion;
    FormatIdentityText(d.Number1, d.Number2, d.HardwareId.value_or(0), d.BootloaderId.value_or(0),
                       d.SoftwareVersion.value_or(0), text);
    r.IdText = whole ? std::string(text) : std::string(text, std::string_view("(00000:00000)").size());
    return r;
}

// What the figures need of a record.
void TakeAttempt(const RecordFacts& f, Attempt& a) {
    a = Attempt{};
    a.Format = f.Format;
    a.Host = Kept(f.Host);
    a.Station = std::string(f.Station);
    a.Label = Kept(f.Label);
    a.StartedMs = f.StartedMs;
    a.EndedMs = f.EndedMs;
    a.Device = DeviceOf(f.Device);
    a.Bridged = f.Bridged;
    if (f.Bridged) {
        a.BridgedDevice = DeviceOf(f.BridgedDevice);
        a.HasBridgedOutcome = f.BridgedOutcome.has_value();
        a.BridgedOutcome = f.BridgedOutcome.value_or(0);
    }
    a.Outcome = f.Outcome;
    a.Class = OutcomeClassOf(f.Outcome);
    if (!IsKnownOutcome(f.Outcome)) a.OutcomeText = Kept(f.OutcomeText);
    a.Cause = Kept(f.Cause);
    a.Retries = f.Retries.value_or(0);
    a.Seconds = f.Seconds;
    a.Operator = Kept(f.Operator);
    a.Lot = Kept(f.Lot);
    a.WorkOrder = Kept(f.WorkOrder);
    a.UnitSerial = Kept(f.UnitSerial);
    a.Simulated = f.Simulated;
}

// What a worker thread tells of one line besides its attempt, which it
// writes straight into the set's list.
struct Verdict {
    bool Ok = false;
    bool IsEvent = false;  // a station mode event, in Event
    StationEvent Event;
    std::string Why;
    RecordKey Key{};
};

void ParseSlice(std::span<const RecordText> texts, Attempt* attempts, Verdict* verdicts) {
    RecordLineReader reader;
    RecordFacts facts;
    for (size_t i = 0; i < texts.size(); ++i) {
        Verdict& v = verdicts[i];
        if (!texts[i].Aside.empty()) {
            v.Why.assign(texts[i].Aside);
            continue;
        }
        v.Ok = reader.ReadLine(texts[i].Text, facts);
        // A kind this reader does not know: named with its kind, as a
        // reader of attempts names it.
        if (v.Ok && facts.Kind == LineKind::Unknown) v.Ok = reader.Read(texts[i].Text, facts);
        if (v.Ok) {
            v.IsEvent = facts.Kind == LineKind::Event;
            if (v.IsEvent) TakeEvent(facts, v.Event);
            else TakeAttempt(facts, attempts[i]);
            v.Key = KeyOf(facts.RecordId, WithoutLineEnd(texts[i].Text));
        } else {
            v.Why = reader.Why();
        }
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

LineError ParseRecordLine(std::string_view text, Attempt& attempt) {
    // One reader a thread, line after line: its parser keeps its buffers.
    thread_local RecordLineReader reader;
    RecordFacts facts;
    if (!reader.Read(text, facts)) return {.Kind = LineErrorKind::NotARecord, .Message = reader.Why()};
    TakeAttempt(facts, attempt);
    return {};
}

int RecordReader::SourceIndex(std::string_view source) {
    // Line after line comes from the same source.
    if (size_t(LastIndex) < Into.Sources.size() && Into.Sources[size_t(LastIndex)] == source) return LastIndex;
    for (size_t i = 0; i < Into.Sources.size(); ++i)
        if (Into.Sources[i] == source) return LastIndex = int(i);
    Into.Sources.emplace_back(source);
    return LastIndex = int(Into.Sources.size()) - 1;
}

void RecordReader::NoteSource(std::string_view source) { SourceIndex(source); }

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
        if (v.IsEvent) {
            v.Event.Source = source;
            v.Event.Line = texts[i].Line;
            Into.Events.push_back(std::move(v.Event));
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
