// A record line's typed columns, from the facts the record's reader gives.
#include "ship/record_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>

#include "record/attempt_record.h"
#include "record/outcomes.h"

namespace {
// Whether any of the eight bytes of `w` needs COPY's escape: a backslash, or
// a byte below 0x0e (tab, line feed and carriage return are among them; the
// others are looked at one by one and left as they are). Word by word, so
// that the runs between escapes are found without a test of every byte.
bool MayNeedEscape(uint64_t w) {
    // Turns a record line into one row of PostgreSQL's COPY text format: fields parted by tabs,
    // ended by a line feed. AppendRecordRow reads the line's facts, picks the attempts' or the
    // events' table, lets each of its columns write a value, then adds the line itself and where
    // it came from. The column arrays give both the names in RowColumnList and the order of the
    // values, which keeps the two in step. Text from a record goes through AppendCopyValue, so a
    // tab or line feed inside it cannot end a field or a row.
    constexpr uint64_t Ones = 0x0101010101010101, Highs = 0x8080808080808080;
    // The XOR turns a backslash byte into 0, and the next line marks zero bytes: 0 - 1 gives 0xff,
    // whose high bit is set, and so is that of ~0.
    const uint64_t backslash = w ^ (Ones * '\\');
    const uint64_t hasBackslash = (backslash - Ones) & ~backslash & Highs;
    // A tab gives 0x09 - 0x0e = 0xfb, high bit set, so it is marked; 'A' gives 0x33 and is not. `&
    // ~w` leaves out bytes from 0x80 up, as in UTF-8 text. A borrow can mark a byte wrongly only
    // above one that is rightly marked, so the answer for the whole word holds.
    const uint64_t hasLow = (w - Ones * 0x0e) & ~w & Highs;
    return (hasBackslash | hasLow) != 0;
}

// COPY's escape letter for a byte, or 0 for one taken as it is.
char EscapeOf(char c) {
    switch (c) {
    case '\\': return '\\';
    case '\t': return 't';
    case '\n': return 'n';
    case '\r': return 'r';
    default: return 0;
    }
}

// Written without escaping, which is what sets it apart: a text that consists of the same two
// characters leaves AppendCopyValue with its backslash doubled.
void Null(std::string& row) { row += "\\N"; }

void Text(std::string& row, const TextFact& text) {
    if (text) AppendCopyValue(row, *text);
    else Null(row);
}

template <typename N>
void Number(std::string& row, const std::optional<N>& n) {
    if (!n) return Null(row);
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars does not
    // run out of room.
    char text[24];
    row.append(text, std::to_chars(text, text + sizeof text, *n).ptr);
}

void Flag(std::string& row, bool on) { row += on ? "t" : "f"; }

void Time(std::string& row, int64_t ms) {
    char text[UtcTextSize];
    FormatUtc(ms, text);
    row += text;
}

// The number the reader took, in the shortest text that reads back as it.
void Decimal(std::string& row, double d) {
    // The shortest form of a double takes at most 24 characters. 0.1 is written as "0.1", not with
    // the digits of its binary value.
    char text[32];
    row.append(text, std::to_chars(text, text + sizeof text, d).ptr);
}

// The member pointer picks which number of the device is meant. For a device that is not known the
// column becomes NULL rather than whatever number the field holds.
std::optional<uint16_t> Word(const DeviceFact& d, uint16_t DeviceFact::*word) {
    return d.Known ? std::optional(d.*word) : std::nullopt;
}

// A column and how its value comes from the line's facts and its key.
struct Column {
    AttemptColumn Shape;
    // Writes the value alone, escaped where it needs to be; AppendRecordRow adds the tab after it.
    // A plain function pointer, so the lambdas in the tables can capture nothing.
    void (*Put)(std::string& row, const RecordFacts& f, const RecordKey& key);
};

// The place of an entry matters: EventColumns takes its shared columns from here by index, counted
// from 0, so 3 is host, 22 program_name and 33 simulated. An entry put in before one of these
// would shift them, and the events' rows would hold other columns without any error from the
// compiler. The lambdas' `auto&` parameters take their types from Put.
const Column Columns[] = {
    {{"record_id", "text"},
     [](std::string& row, const RecordFacts&, const RecordKey& key) {
         char text[RecordKeyTextSize];
         FormatRecordKey(key, text);
         row += text;
     }},
    {{"keyed_by_line", "boolean"}, [](auto& row, auto&, auto& key) { Flag(row, IsKeyedByLine(key)); }},
    {{"format", "integer"}, [](auto& row, auto& f, auto&) { Number(row, std::optional(f.Format)); }},
    {{"host", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Host); }},
    {{"station", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Station); }},
    {{"label", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Label); }},
    {{"adapter_serial", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.AdapterSerial); }},
    {{"started", "timestamptz"}, [](auto& row, auto& f, auto&) { Time(row, f.StartedMs); }},
    {{"ended", "timestamptz"}, [](auto& row, auto& f, auto&) { Time(row, f.EndedMs); }},
    {{"outcome", "integer"}, [](auto& row, auto& f, auto&) { Number(row, std::optional(f.Outcome)); }},
    {{"outcome_class", "text"},
     [](auto& row, auto& f, auto&) { row += OutcomeClassName(OutcomeClassOf(f.Outcome)); }},
    {{"cause", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Cause); }},
    {{"number1", "integer"}, [](auto& row, auto& f, auto&) { Number(row, Word(f.Device, &DeviceFact::Number1)); }},
    {{"number2", "integer"}, [](auto& row, auto& f, auto&) { Number(row, Word(f.Device, &DeviceFact::Number2)); }},
    {{"hardware_id", "integer"}, [](auto& row, auto& f, auto&) { Number(row, f.Device.HardwareId); }},
    {{"bootloader_id", "integer"}, [](auto& row, auto& f, auto&) { Number(row, f.Device.BootloaderId); }},
    {{"software_version", "integer"}, [](auto& row, auto& f, auto&) { Number(row, f.Device.SoftwareVersion); }},
    {{"id_text", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Device.IdText); }},
    {{"image_name", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Image.Name); }},
    {{"image_version", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Image.Version); }},
    {{"image_sha256", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Image.Sha256); }},
    {{"bridged", "boolean"}, [](auto& row, auto& f, auto&) { Flag(row, f.Bridged); }},
    {{"program_name", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.ProgramName); }},
    {{"program_version", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.ProgramVersion); }},
    {{"program_build", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.ProgramBuild); }},
    {{"catalogue", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Catalogue); }},
    {{"percent", "integer"}, [](auto& row, auto& f, auto&) { Number(row, f.Percent); }},
    {{"records_sent", "integer"}, [](auto& row, auto& f, auto&) { Number(row, f.RecordsSent); }},
    {{"retries", "integer"}, [](auto& row, auto& f, auto&) { Number(row, f.Retries); }},
    {{"seconds", "numeric"}, [](auto& row, auto& f, auto&) { Decimal(row, f.Seconds); }},
    {{"operator", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Operator); }},
    {{"lot", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Lot); }},
    {{"work_order", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.WorkOrder); }},
    {{"simulated", "boolean"}, [](auto& row, auto& f, auto&) { Flag(row, f.Simulated); }},
    // Attempts' alone: the events' table takes the columns above by their place.
    {{"unit_serial", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.UnitSerial); }},
};
// Counted from the array, 35 now, so a new column needs no number changed.
constexpr int ColumnCount = int(sizeof Columns / sizeof Columns[0]);

// An event's columns: what every kind of line has, then the event's own.
const Column EventColumns[] = {
    Columns[0], Columns[1], Columns[2],
    {{"event", "text"}, [](auto& row, auto& f, auto&) { AppendCopyValue(row, f.Event.Event); }},
    {{"time", "timestamptz"}, [](auto& row, auto& f, auto&) { Time(row, f.Event.TimeMs); }},
    Columns[3],
    {{"station", "text"},  // empty for an event of station mode itself
     [](auto& row, auto& f, auto&) { Text(row, f.Station.empty() ? TextFact() : TextFact(f.Station)); }},
    Columns[5],
    {{"text", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Event.Text); }},
    {{"how", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Event.How); }},
    {{"signal", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Event.Signal); }},
    {{"status", "integer"}, [](auto& row, auto& f, auto&) { Number(row, f.Event.Status); }},
    {{"seconds", "numeric"},
     [](auto& row, auto& f, auto&) { f.Event.Seconds ? Decimal(row, *f.Event.Seconds) : Null(row); }},
    {{"limit_seconds", "bigint"}, [](auto& row, auto& f, auto&) { Number(row, f.Event.LimitSeconds); }},
    {{"stations", "integer"}, [](auto& row, auto& f, auto&) { Number(row, f.Event.Stations); }},
    {{"options", "text"}, [](auto& row, auto& f, auto&) { Text(row, f.Event.Options); }},
    Columns[22], Columns[23], Columns[24], Columns[25], Columns[30], Columns[31], Columns[32],
    Columns[33],
};
// 24 now. The entries copied out of Columns are ready when this array is built, because Columns is
// defined above it in the same source file.
constexpr int EventColumnCount = int(sizeof EventColumns / sizeof EventColumns[0]);

// What differs between the two kinds of row, so that the code which builds rows and column lists
// need not ask which kind it has.
struct Table {
    const char* Name;
    const char* Incoming;
    const Column* Columns;
    int Count;
};
// Indexed by int(RowTable), so the entries must stand in the order of that enum's values.
const Table Tables[RowTableCount] = {
    {"zepran.attempt_data", "ship_incoming", Columns, ColumnCount},
    {"zepran.station_event_data", "ship_incoming_event", EventColumns, EventColumnCount},
};
}  // namespace

const int AttemptColumnCount = ColumnCount;

// Copies runs of plain bytes in one go and breaks them only at an escape. For "ab", a tab and "cd"
// it appends "ab", a backslash and t, and `run` then starts at the c; the last append adds "cd".
void AppendCopyValue(std::string& row, std::string_view value) {
    const char* const end = value.data() + value.size();
    const char* run = value.data();  // the bytes taken as they are, from here
    const char* p = run;
    while (p < end) {
        // With fewer than eight bytes left the word test is skipped, so nothing is read past the
        // end of the value. memcpy is used because `p` need not be aligned for a 64-bit read.
        if (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (!MayNeedEscape(w)) {
                p += 8;
                continue;
            }
        }
        // Looks at up to eight bytes one by one, then the outer loop goes back to whole words. A
        // word marked for a byte without an escape letter, such as 0x01, passes through here
        // unchanged and its run goes on.
        for (const char* stop = std::min(p + 8, end); p < stop; ++p) {
            const char letter = EscapeOf(*p);
            if (!letter) continue;
            row.append(run, p);
            row += '\\';
            row += letter;
            run = p + 1;
        }
    }
    // The bytes after the last escape, or the whole value when it had none.
    row.append(run, end);
}

const AttemptColumn& AttemptColumnAt(int i) { return Columns[i].Shape; }

int ColumnCountOf(RowTable t) { return Tables[int(t)].Count; }
// The index is not checked: `i` must be from 0 to ColumnCountOf(t) - 1.
const AttemptColumn& ColumnAt(RowTable t, int i) { return Tables[int(t)].Columns[i].Shape; }
const char* TableOf(RowTable t) { return Tables[int(t)].Name; }
const char* IncomingOf(RowTable t) { return Tables[int(t)].Incoming; }

const std::string& RowColumnList(RowTable t) {
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid; the language makes sure that only one thread builds it.
    static const std::array<std::string, RowTableCount> lists = [] {
        std::array<std::string, RowTableCount> all;
        for (int k = 0; k < RowTableCount; ++k) {
            for (int i = 0; i < Tables[k].Count; ++i) all[k] += std::string(Tables[k].Columns[i].Shape.Name) + ", ";
            // These five names must stay in the order in which AppendRecordRow writes their
            // values: the line, the two fields of the origin, the offset and the line number.
            all[k] += "line, shipper, source_path, source_offset, source_line";
        }
        return all;
    }();
    return lists[int(t)];
}

// Makes two fields at once, shipper and source_path, each escaped and with the tab between them.
// They are the same for every line of a file, so a caller can build them once and pass them for
// each line.
std::string CopyOrigin(std::string_view shipper, std::string_view path) {
    std::string origin;
    AppendCopyValue(origin, shipper);
    origin += '\t';
    AppendCopyValue(origin, path);
    return origin;
}

// Appends to the row text of the table the line belongs to and leaves the other one alone. Both
// errors return before anything is written, so a line that is no record changes neither `rows` nor
// `*table`, and the rows gathered before it can still be sent.
LineError AppendRecordRow(std::string_view line, LinePlace place, std::string_view origin,
                          std::string rows[RowTableCount], RowTable* table) {
    // One reader a thread, line after line: its parser keeps its buffers.
    thread_local RecordLineReader reader;
    RecordFacts facts;
    if (!reader.ReadLine(line, facts)) return {.Kind = LineErrorKind::NotARecord, .Message = reader.Why()};
    // A kind this reader does not know is kept aside with the words of a
    // reader of attempts, which name its kind.
    if (facts.Kind == LineKind::Unknown) {
        reader.Read(line, facts);
        return {.Kind = LineErrorKind::NotARecord, .Message = reader.Why()};
    }
    *table = facts.Kind == LineKind::Event ? RowTable::Event : RowTable::Attempt;
    std::string* row = &rows[int(*table)];
    // The key and the stored line are both taken from the text without its line end, so whether a
    // line feed comes with the line makes no difference to either.
    const std::string_view text = WithoutLineEnd(line);
    const RecordKey key = KeyOf(facts.RecordId, text);
    const Table& shape = Tables[int(*table)];
    // An attempt gives 35 values here and an event 24; with the five that follow, a row has 40 or
    // 29 fields, as many as RowColumnList names.
    for (int i = 0; i < shape.Count; ++i) {
        shape.Columns[i].Put(*row, facts, key);
        *row += '\t';
    }
    // A backslash in the line's JSON is doubled by the escape, so COPY restores the line as it
    // stands in the file.
    AppendCopyValue(*row, text);
    *row += '\t';
    // Appended as it is: CopyOrigin has escaped its two parts already, and a second escape would
    // turn the tab between them into text and lose a field.
    row->append(origin);
    *row += '\t';
    // Wrapped in an optional because Number deduces its type from one; a bare integer would not
    // match the template.
    Number(*row, std::optional(place.Offset));
    *row += '\t';
    Number(*row, std::optional(place.Number));
    *row += '\n';
    return {};
}

LineError AppendAttemptRow(std::string_view line, LinePlace place, std::string_view origin, std::string* row) {
    // The row is built in local strings first, because an event would otherwise be noticed only
    // after its text was written. The caller's `row` grows only when the line is an attempt.
    std::string rows[RowTableCount];
    RowTable table = RowTable::Attempt;
    LineError e = AppendRecordRow(line, place, origin, rows, &table);
    // An event is a valid record, so AppendRecordRow succeeds for it; for this caller it counts as
    // no record.
    if (!e && table == RowTable::Event)
        return {.Kind = LineErrorKind::NotARecord, .Message = "a station's event, not an attempt"};
    if (!e) row->append(rows[int(RowTable::Attempt)]);
    return e;
}
