// A record line as the attempt table takes it: the typed columns by field
// name, format 1 keyed by its text, COPY's escapes, and the lines that are
// no record with why.
#include "ship/record_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// The row's values by column name (the line, the shipper, the path, offset
// and number last).
std::vector<std::string> Values(const std::string& row) {
    std::vector<std::string> out(1);
    for (char c : row.substr(0, row.size() - 1)) {
        if (c == '\t') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

std::string Column(const std::string& row, const std::string& name) {
    const std::vector<std::string> v = Values(row);
    for (int i = 0; i < AttemptColumnCount; ++i)
        if (name == AttemptColumnAt(i).Name) return v[i];
    return "(no such column)";
}

std::string RowOf(const std::string& line) {
    std::string row;
    const LineError e = AppendAttemptRow(line, {10, 2}, CopyOrigin("pc\t9", "/var/rec\\a.jsonl"), &row);
    EXPECT_FALSE(e) << e.Text();
    return row;
}

const std::string Line =
    R"({"format":2,"record_id":"5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12","host":"pc2","station":"/dev/ttyUSB0",)"
    R"("label":null,"started":"2026-12-21T04:20:00.123Z","ended":"2026-12-21T04:20:29Z",)"
    R"("device":{"number1":2024,"number2":7,"hardware_id":6657,"bootloader_id":519,"software_version":530},)"
    R"("image":{"name":"ZX-100 English","version":"02.13","sha256":"09ab"},"bridged":{"outcome":0},)"
    R"("outcome":201,"cause":"refused","percent":36,"seconds":28.958,"operator":"a\tb\\c\u00e9","new_field":1})";
}  // namespace

TEST(ShipRecordLine, TakesEachFieldByNameIntoItsColumn) {
    const std::string row = RowOf(Line);
    struct {
        const char* Column;
        const char* Value;
    } const expected[] = {
        {"record_id", "5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12"},
        {"keyed_by_line", "f"},
        {"format", "2"},
        {"host", "pc2"},
        {"label", "\\N"},
        {"adapter_serial", "\\N"},
        {"started", "2026-12-21T04:20:00.123Z"},
        {"ended", "2026-12-21T04:20:29.000Z"},  // the reader's time, in the record's own form
        {"outcome", "201"},
        {"outcome_class", "failed"},
        {"cause", "refused"},
        {"number1", "2024"},
        {"software_version", "530"},
        {"image_name", "ZX-100 English"},
        {"image_sha256", "09ab"},
        {"bridged", "t"},
        {"program_name", "\\N"},
        {"percent", "36"},
        {"seconds", "28.958"},
        {"operator", "a\\tb\\\\c\xc3\xa9"},  // COPY's escapes of a tab and a backslash; UTF-8
    };
    for (const auto& e : expected) EXPECT_EQ(Column(row, e.Column), e.Value) << e.Column;
    const std::vector<std::string> v = Values(row);
    ASSERT_EQ(int(v.size()), AttemptColumnCount + 5);
    EXPECT_EQ(v[AttemptColumnCount + 1], "pc\\t9");  // the shipper and the path as COPY takes them
    EXPECT_EQ(v[AttemptColumnCount + 2], "/var/rec\\\\a.jsonl");
    EXPECT_EQ(v[AttemptColumnCount + 3], "10");
    EXPECT_EQ(v[AttemptColumnCount + 4], "2");
    EXPECT_EQ(RowColumnList().substr(RowColumnList().rfind(", line,")),
              ", line, shipper, source_path, source_offset, source_line");
}

// COPY's escapes found word by word: each byte that needs one escaped
// wherever it stands in a word of eight and in the tail, every other byte
// (other control bytes, high bytes of UTF-8) as it is.
TEST(ShipRecordLine, CopyValuesEscapeOnlyWhatCopyNeeds) {
    struct {
        std::string Value;
        std::string Copy;
    } const cases[] = {
        {"", ""},
        {"plain text, long enough for two words", "plain text, long enough for two words"},
        {"\\", "\\\\"},
        {"a\tb", "a\\tb"},
        {"\t\n\r\\", "\\t\\n\\r\\\\"},
        {"ab\x01\x0d\x0e\x1f\x7f\xc3\xa9" "cd", "ab\x01\\r\x0e\x1f\x7f\xc3\xa9" "cd"},
        {std::string("\x00x", 2), std::string("\x00x", 2)},
    };
    for (const auto& c : cases) {
        std::string out = "<";
        AppendCopyValue(out, c.Value);
        EXPECT_EQ(out, "<" + c.Copy) << c.Value;
    }
    // Each of the four in each place of a word and of the tail.
    const char special[] = {'\\', '\t', '\n', '\r'};
    const char letter[] = {'\\', 't', 'n', 'r'};
    for (int k = 0; k < 4; ++k) {
        for (size_t at = 0; at < 21; ++at) {
            std::string value(21, 'x'), want(21, 'x');
            value[at] = special[k];
            want.replace(at, 1, std::string{'\\', letter[k]});
            std::string out;
            AppendCopyValue(out, value);
            EXPECT_EQ(out, want) << k << " at " << at;
        }
    }
}

TEST(ShipRecordLine, FormatOneIsKeyedByTheSha256OfItsText) {
    const std::string line = R"({"station":"/dev/ttyUSB0","started":"2025-03-01T10:00:00.000Z",)"
                             R"("ended":"2025-03-01T10:00:30.000Z","outcome":0,"seconds":30})";
    for (const std::string& written : {line, line + "\r"}) {
        const std::string row = RowOf(written);
        EXPECT_EQ(Column(row, "record_id"), Sha256Hex(line));
        EXPECT_EQ(Column(row, "keyed_by_line"), "t");
        EXPECT_EQ(Column(row, "format"), "1");
        EXPECT_EQ(Column(row, "outcome_class"), "done");
        EXPECT_EQ(Values(row)[AttemptColumnCount], line);  // without the carriage return
    }
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A record: what every line below adds its field to.
const std::string Record = R"({"station":"sim-1","started":"2026-12-21T04:20:00.000Z",)"
                           R"("ended":"2026-12-21T04:20:30.000Z","outcome":0,"seconds":30)";

// Fields the report passes over, of the wrong kind, leave their column null;
// the record ships.
TEST(ShipRecordLine, ValuesOfTheWrongKindAreNull) {
    struct {
        std::string Line;
        const char* Column;
        const char* Value;
    } const cases[] = {
        {Record + R"(,"started":"2024-02-29T23:59:59.999Z"})", "started", "2024-02-29T23:59:59.999Z"},
        {Record + R"(,"image":{"name":7,"version":"02.13"}})", "image_name", "\\N"},
        {Record + R"(,"image":{"name":7,"version":"02.13"}})", "image_version", "02.13"},
        {Record + R"(,"image":[1]})", "image_name", "\\N"},
        {Record + R"(,"program":{"name":"zepran","version":1.2}})", "program_version", "\\N"},
        {Record + R"(,"catalogue":5})", "catalogue", "\\N"},
        {Record + R"(,"seconds":3})", "seconds", "3"},
        {Record + R"(,"outcome":12345})", "outcome_class", "failed"},
        {Record + R"(,"outcome":122})", "outcome_class", "up_to_date"},
        {Record + R"(,"outcome":300})", "outcome_class", "interrupted"},
        {Record + R"(,"bridged":null})", "bridged", "f"},
    };
    for (const auto& c : cases) EXPECT_EQ(Column(RowOf(c.Line), c.Column), c.Value) << c.Line;
}

// The columns hold what the record's reader takes, as the report takes it:
// a time of 1 to 9 fraction digits is a time (kept to the millisecond), an
// id of 32 hex digits in capitals is that id, any other id keys the line
// by its text, and a field given twice counts as given last.
TEST(ShipRecordLine, ColumnsHoldTheReadersValues) {
    const std::string base = R"({"station":"sim-1","outcome":0,"seconds":30)";
    const std::string times = R"(,"ended":"2026-12-21T06:00:30Z")";
    const std::string odd = base + times + R"(,"started":"2026-12-21T06:00:00.5Z","record_id":"5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f1"})";
    struct {
        std::string Line;
        const char* Column;
        std::string Value;
    } const cases[] = {
        {base + times + R"(,"started":"2026-12-21T06:00:00.5Z"})", "started", "2026-12-21T06:00:00.500Z"},
        {base + times + R"(,"started":"2026-12-21T06:00:00.12Z"})", "started", "2026-12-21T06:00:00.120Z"},
        {base + times + R"(,"started":"2026-12-21T06:00:00.123456789Z"})", "started", "2026-12-21T06:00:00.123Z"},
        {base + times + R"(,"started":"0001-01-01T00:00:00Z"})", "started", "0001-01-01T00:00:00.000Z"},
        {base + times + R"(,"started":"2026-12-21T06:00:00Z","record_id":"5F0C8E1A9B2D4C6E8F1A3B5C7D9E0F12"})",
         "record_id", "5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12"},
        {base + times + R"(,"started":"2026-12-21T06:00:00Z","record_id":"5F0c8e1a9b2d4c6e8f1a3b5c7d9e0f12"})",
         "keyed_by_line", "f"},
        {odd, "record_id", Sha256Hex(odd)},  // 31 digits
        {odd, "keyed_by_line", "t"},
        {base + times + R"(,"started":"2026-12-21T06:00:00Z","outcome":"x","outcome":201})", "outcome", "201"},
        {base + times + R"(,"started":"2026-12-21T06:00:00Z","outcome":201,"outcome":122})", "outcome_class",
         "up_to_date"},
        {base + times + R"(,"started":"2026-12-21T06:00:00Z","device":{"number1":1,"number2":2,"number2":3}})",
         "number2", "3"},
        {base + times + R"(,"started":"2026-12-21T06:00:00Z","seconds":"x","seconds":1e300})", "seconds", "1e+300"},
    };
    for (const auto& c : cases) EXPECT_EQ(Column(RowOf(c.Line), c.Column), c.Value) << c.Line;
    // A malformed id keys by the line, so two lines with one such id are two rows.
    std::string other = odd;
    other.replace(other.find("06:00:30"), 8, "06:00:31");
    EXPECT_NE(Column(RowOf(odd), "record_id"), Column(RowOf(other), "record_id"));
}

// A line is a record when the report counts it: every other line is kept
// aside with the report's why, fields the report reads of the wrong kind
// included.
TEST(ShipRecordLine, LinesThatAreNoRecordSayWhy) {
    struct {
        std::string Line;
        const char* Why;
    } const cases[] = {
        {"not json", "not JSON ("},
        {"", "an empty line"},
        {Record, "not JSON ("},
        {"[1,2]", "not a JSON object"},
        {R"({"outcome":0})", "no station"},
        {R"({"started":"x","outcome":0})", "started is not a time"},
        {Record + R"(,"ended":null})", "ended is not a time"},
        {Record + R"(,"outcome":"0"})", "outcome is not a whole number"},
        {Record + R"(,"started":"2026-02-30T00:00:00.000Z"})", "started is not a time"},  // no such day
        {Record + R"(,"started":"2026-12-21 04:20:00"})", "started is not a time"},
        {Record + R"(,"device":{"number1":65536,"number2":1}})", "device.number1 is not in range"},
        {Record + R"(,"device":{"number1":-1,"number2":1}})", "device.number1 is not in range"},
        {Record + R"(,"device":[1]})", "device is not an object or null"},
        {Record + R"(,"percent":1.5})", "percent is not a whole number"},
        {Record + R"(,"percent":99999999999})", "percent is not in range"},
        {Record + R"(,"host":7})", "host is not a text or null"},
        {Record + R"(,"seconds":"3"})", "seconds is not a number"},
        {Record + R"(,"format":"2"})", "format is not a whole number"},
        {Record + R"(,"label":"a\u0000b"})", "a NUL character (U+0000) in a text"},
        {Record + R"(,"label":")" + "\xff" + "\"}", "not JSON (The input is not valid UTF-8)"},
        {Record + R"(,"x":1e999999})", "not JSON (Problem while parsing a number)"},
        {Record + R"(,"x":)" + std::string(32, '[') + std::string(32, ']') + "}", "nested deeper than 32 levels"},
        // What only station mode's former check of a record took.
        {R"({"station":"s","started":"yesterday","ended":"today","outcome":0})", "started is not a time"},
        {Record + R"(,"started":"0000-01-01T00:00:00Z"})", "started is not a time"},  // no year 0 in a database
        {Record + R"(,"outcome":0,"outcome":"x"})", "outcome is not a whole number"},  // the last counts
    };
    for (const auto& c : cases) {
        std::string row = "kept";
        const LineError e = AppendAttemptRow(c.Line, {0, 1}, CopyOrigin("pc", "r.jsonl"), &row);
        EXPECT_EQ(e.Kind, LineErrorKind::NotARecord) << c.Line;
        const std::string why = e.Text();
        EXPECT_EQ(why.rfind(c.Why, 0), 0u) << c.Line << ": " << why;
        EXPECT_EQ(row, "kept");
        for (char ch : why) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << why;
    }
    // An escaped backslash before "u0000" is a text, not a NUL; 31 levels
    // inside the record's own are as deep as a record goes.
    for (const std::string& line : {Record + R"(,"label":"a\\u0000"})",
                                    Record + R"(,"x":)" + std::string(31, '[') + std::string(31, ']') + "}"}) {
        std::string row;
        const LineError e = AppendAttemptRow(line, {0, 1}, CopyOrigin("pc", "r.jsonl"), &row);
        EXPECT_FALSE(e) << e.Text();
    }
}

TEST(ShipRecordLine, TakesTheScannedUnitSerialOrNoneWithoutAScan) {
    EXPECT_EQ(Column(RowOf(Line), "unit_serial"), "\\N");
    std::string scanned = Line;
    scanned.insert(scanned.size() - 1, R"(,"unit_serial":"SN\\7")");
    EXPECT_EQ(Column(RowOf(scanned), "unit_serial"), "SN\\\\7");
    std::string unscanned = Line;
    unscanned.insert(unscanned.size() - 1, R"(,"unit_serial":null)");
    EXPECT_EQ(Column(RowOf(unscanned), "unit_serial"), "\\N");
}

namespace {
// A line's row and its table, through the shipper's own call.
struct TableRow {
    RowTable Table = RowTable::Attempt;
    std::string Row;
    LineError Error;
};
TableRow RecordRowOf(const std::string& line) {
    std::string rows[RowTableCount];
    TableRow out;
    out.Error = AppendRecordRow(line, {0, 1}, CopyOrigin("pc", "r.jsonl"), rows, &out.Table);
    out.Row = rows[int(out.Table)];
    EXPECT_TRUE(rows[1 - int(out.Table)].empty());
    return out;
}

std::string ColumnOf(const TableRow& r, const std::string& name) {
    const std::vector<std::string> v = Values(r.Row);
    for (int i = 0; i < ColumnCountOf(r.Table); ++i)
        if (name == ColumnAt(r.Table, i).Name) return v[i];
    return "(no such column)";
}

const std::string Attempt3 =
    R"({"format":3,"kind":"attempt","record_id":"00000000000000000000000000000003","host":"pc2","station":"sim-1",)"
    R"("started":"2026-12-21T04:20:00.123Z","ended":"2026-12-21T04:20:29Z","outcome":0,"seconds":1)";
}  // namespace

// An attempt is marked simulated only by `"simulated": true`.
TEST(ShipRecordLine, SimulatedAttemptsAreMarked) {
    const struct {
        std::string Line;
        const char* Simulated;
    } cases[] = {
        {Attempt3 + "}", "f"},
        {Attempt3 + R"(,"simulated":true})", "t"},
        {Attempt3 + R"(,"simulated":false})", "f"},
    };
    for (const auto& c : cases) {
        const TableRow r = RecordRowOf(c.Line);
        ASSERT_FALSE(r.Error) << r.Error.Text();
        EXPECT_EQ(r.Table, RowTable::Attempt);
        EXPECT_EQ(ColumnOf(r, "simulated"), c.Simulated) << c.Line;
    }
}

// An event goes to the events' table with its own facts; station mode's
// own event has no station.
TEST(ShipRecordLine, AnEventTakesItsFactsIntoTheEventsTable) {
    const std::string line =
        R"({"format":3,"kind":"event","record_id":"0a1b2c3d4e5f60718293a4b5c6d7e8f9","host":"line3-pc2",)"
        R"("station":null,"label":null,"program":{"name":"zepran","version":"1.2","build":"3f9c"},)"
        R"("catalogue":"6b1f","time":"2026-12-21T04:31:07.412Z","event":"stopped","how":"at_once",)"
        R"("signal":"SIGINT","status":130,"seconds":3723.004,"limit_seconds":1901,)"
        R"("text":"stopped\tat once","operator":"jd","lot":"L-1","work_order":null,"simulated":true})";
    const TableRow r = RecordRowOf(line);
    ASSERT_FALSE(r.Error) << r.Error.Text();
    EXPECT_EQ(r.Table, RowTable::Event);
    const struct {
        const char* Column;
        const char* Value;
    } expected[] = {
        {"record_id", "0a1b2c3d4e5f60718293a4b5c6d7e8f9"}, {"keyed_by_line", "f"}, {"format", "3"},
        {"event", "stopped"}, {"time", "2026-12-21T04:31:07.412Z"}, {"host", "line3-pc2"}, {"station", "\\N"},
        {"label", "\\N"}, {"text", "stopped\\tat once"}, {"how", "at_once"}, {"signal", "SIGINT"},
        {"status", "130"}, {"seconds", "3723.004"}, {"limit_seconds", "1901"}, {"stations", "\\N"},
        {"options", "\\N"}, {"program_name", "zepran"}, {"program_build", "3f9c"}, {"catalogue", "6b1f"},
        {"operator", "jd"}, {"lot", "L-1"}, {"work_order", "\\N"}, {"simulated", "t"},
    };
    for (const auto& e : expected) EXPECT_EQ(ColumnOf(r, e.Column), e.Value) << e.Column;
    const std::vector<std::string> v = Values(r.Row);
    ASSERT_EQ(int(v.size()), ColumnCountOf(RowTable::Event) + 5);
    EXPECT_EQ(v[ColumnCountOf(RowTable::Event) + 1], "pc");

    const TableRow of = RecordRowOf(
        R"({"format":3,"kind":"event","record_id":"0a1b2c3d4e5f60718293a4b5c6d7e8f8","station":"/dev/ttyUSB1",)"
        R"("label":"bench-2","time":"2026-12-21T04:31:07Z","event":"adapter_back","seconds":61.5})");
    ASSERT_FALSE(of.Error) << of.Error.Text();
    EXPECT_EQ(ColumnOf(of, "station"), "/dev/ttyUSB1");
    EXPECT_EQ(ColumnOf(of, "seconds"), "61.5");
    EXPECT_EQ(ColumnOf(of, "simulated"), "f");
    EXPECT_EQ(ColumnOf(of, "how"), "\\N");
}

// A kind the reader does not know is no row: it is kept aside, its kind
// named; an event without its time is no record; and an event is no
// attempt's row.
TEST(ShipRecordLine, AnUnknownKindIsKeptAsideWithItsName) {
    const struct {
        std::string Line;
        const char* Why;
    } cases[] = {
        {R"({"format":4,"kind":"calibration","record_id":"00000000000000000000000000000009"})",
         "a line of kind \"calibration\", which this reader does not know"},
        {R"({"format":3,"kind":"event","event":"started"})", "an event with no time"},
    };
    for (const auto& c : cases) {
        const TableRow r = RecordRowOf(c.Line);
        EXPECT_EQ(r.Error.Kind, LineErrorKind::NotARecord) << c.Line;
        EXPECT_EQ(r.Error.Text(), c.Why) << c.Line;
        EXPECT_EQ(r.Row, "");
    }
    std::string row;
    const LineError e = AppendAttemptRow(
        R"({"format":3,"kind":"event","time":"2026-12-21T04:31:07Z","event":"started"})", {0, 1}, "pc\tr", &row);
    EXPECT_EQ(e.Text(), "a station's event, not an attempt");
    EXPECT_EQ(row, "");
}
