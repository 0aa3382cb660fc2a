// The record's kinds of line to its one reader, in tables: the writer's
// event lines read back to the event's facts, the simulated mark, each kind
// and a kind the reader does not know, and an event of the longest station
// name that still fits its line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "record/attempt_record.h"
#include "record/station_event.h"
#include "recordread/line_reader.h"

namespace {
// Builds the context that the events below are written with. Its values are fixed because the
// first test compares a whole line byte for byte, so a change here has to be made in that expected
// line too. The label, lot and work order left null come out as JSON null, not as missing fields.
RecordContext Writer(const char* station, bool simulated = false) {
    RecordContext c = {.RecordId = "5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12",
                       .Host = "line3-pc2",
                       .Station = station,
                       .Label = nullptr,
                       .ProgramName = "zepran",
                       .ProgramVersion = "1.2",
                       .ProgramBuild = "3f9c2a71b0de",
                       .Catalogue = "6b1f00000000000000000000000000000000000000000000000000000000e3e3",
                       .Operator = "jd",
                       .Lot = nullptr,
                       .WorkOrder = nullptr};
    c.Simulated = simulated;
    return c;
}

// FormatLine returns the bytes it wrote, or 0 when it wrote no line. The last byte it counts is
// left off, as the expected line and the reader's input stand without it. EXPECT_GT does not leave
// the function, so the test for 0 below keeps n - 1 from wrapping round to a huge length.
std::string WrittenEvent(const RecordContext& c, const EventFacts& f) {
    std::vector<char> line(RecordLineSize);
    const size_t n = FormatLine(c, EventLine, &f, line.data(), line.size());
    EXPECT_GT(n, 0u);
    return std::string(line.data(), n ? n - 1 : 0);
}

// The odd 123 milliseconds let a lost or rounded fraction show. The table of events adds 1 to 4 to
// it, so that the cases differ in their times.
constexpr int64_t At = 1797826800123;  // 2026-12-21T04:20:00.123Z
}  // namespace

// Compares the whole line, so it pins what reading back cannot show: the order of the fields,
// "how" ahead of "text" although the facts name them the other way round, and that facts not
// given, such as a signal or a status, leave no field at all.
TEST(RecordLineKinds, AnEventLineIsTheEventsFactsInTheirOrder) {
    const EventFacts f = {.Event = "station_ended", .TimeMs = At, .Text = "bench-2: the station ended (signal 9)",
                          .How = "signal 9"};
    // The piece with the text needs the delimiter x: the text ends in a parenthesis followed by a
    // quote, which would close a plain R"( literal early.
    EXPECT_EQ(WrittenEvent(Writer("/dev/ttyUSB1", true), f),
              R"({"format":3,"kind":"event","record_id":"5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12","host":"line3-pc2",)"
              R"("station":"/dev/ttyUSB1","label":null,"program":{"name":"zepran","version":"1.2",)"
              R"("build":"3f9c2a71b0de"},"catalogue":"6b1f00000000000000000000000000000000000000000000000000000000e3e3",)"
              R"("time":"2026-12-21T04:20:00.123Z","event":"station_ended","how":"signal 9",)"
              R"x("text":"bench-2: the station ended (signal 9)","operator":"jd","lot":null,"work_order":null,)x"
              R"("simulated":true})");
}

// Each event's facts, written and read back by the one reader.
TEST(RecordLineKinds, TheWritersEventsReadBackToTheirFacts) {
    // A null Station is an event of station mode as a whole and not of one station. The reader
    // gives it back as an empty name.
    struct Case {
        const char* Station;
        EventFacts Facts;
    };
    // Between them the cases set each optional fact at least once and leave it out at least once.
    // The last text holds a control byte, a backslash and quotes, so that escaping is undone as
    // well.
    const Case cases[] = {
        {nullptr, {.Event = "started", .TimeMs = At, .Text = "zepran: station mode started with 2 station(s)",
                   .Stations = 2, .Options = "--simulate --stations 2 --record \"r.jsonl\""}},
        {nullptr, {.Event = "drain_begun", .TimeMs = At + 1, .Text = "zepran: SIGTERM: stopping", .Signal = "SIGTERM",
                   .LimitMs = 1900500}},
        {nullptr, {.Event = "stopped", .TimeMs = At + 2, .Text = "ended", .How = "at_once", .Signal = "SIGINT",
                   .Status = 130, .ForMs = 3723004}},
        {"sim-2", {.Event = "adapter_back", .TimeMs = At + 3, .Text = "sim-2: back", .ForMs = 1200}},
        {"sim-2", {.Event = "port_refused", .TimeMs = At + 4, .Text = "zepran: port x: \x01\\ \"odd\""}},
    };
    RecordLineReader reader;
    for (const Case& c : cases) {
        const EventFacts& e = c.Facts;
        const std::string line = WrittenEvent(Writer(c.Station), e);
        RecordFacts f;
        ASSERT_TRUE(reader.ReadLine(line, f)) << line << ": " << reader.Why();
        EXPECT_EQ(f.Kind, LineKind::Event) << line;
        EXPECT_EQ(f.Format, 3);
        EXPECT_EQ(f.RecordId, "5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12");
        EXPECT_EQ(f.Station, c.Station ? c.Station : "") << line;
        EXPECT_EQ(f.Event.Event, e.Event);
        EXPECT_EQ(f.Event.TimeMs, e.TimeMs);
        EXPECT_EQ(f.Event.Text, e.Text);
        // A null pointer on the writer's side has to come back as no value, not as an empty text.
        EXPECT_EQ(f.Event.How, e.How ? TextFact(e.How) : std::nullopt) << line;
        EXPECT_EQ(f.Event.Signal, e.Signal ? TextFact(e.Signal) : std::nullopt) << line;
        EXPECT_EQ(f.Event.Options, e.Options ? TextFact(e.Options) : std::nullopt) << line;
        // A negative number means not given, so 0 would be a fact like any other and has to come
        // back as 0.
        EXPECT_EQ(f.Event.Status, e.Status >= 0 ? std::optional(e.Status) : std::nullopt) << line;
        EXPECT_EQ(f.Event.Stations, e.Stations >= 0 ? std::optional(e.Stations) : std::nullopt) << line;
        // The limit is written in whole seconds, rounded up: 1900500 ms gives (1900500 + 999) /
        // 1000 = 1901, while an even 1900000 ms would stay 1900.
        EXPECT_EQ(f.Event.LimitSeconds, e.LimitMs >= 0 ? std::optional<int64_t>((e.LimitMs + 999) / 1000)
                                                       : std::nullopt) << line;
        // The time taken keeps its milliseconds as a fraction: 3723004 ms comes back as 3723.004
        // and 1200 ms as 1.2.
        EXPECT_EQ(f.Event.Seconds, e.ForMs >= 0 ? std::optional(double(e.ForMs) / 1000) : std::nullopt) << line;
        EXPECT_EQ(f.Operator, "jd");
        EXPECT_FALSE(f.Simulated);
        // To a reader of attempts an event is none, and says what it is.
        EXPECT_FALSE(reader.Read(line, f));
        EXPECT_STREQ(reader.Why(), "a station's event, not an attempt");
    }
}

// Every kind of line, and the lines that are none of them.
TEST(RecordLineKinds, EachKindByItsOwnRuleAndAKindUnknownPassedOver) {
    // Bare fields without braces, so that each case can put a format and kind before them and a
    // simulated mark after them.
    const std::string attempt = R"("station":"sim-1","started":"2026-12-21T06:00:00.000Z",)"
                                R"("ended":"2026-12-21T06:00:30.000Z","outcome":0,"seconds":30)";
    const std::string event = R"("station":null,"time":"2026-12-21T06:00:00.000Z","event":"started")";
    struct Case {
        std::string Line;
        std::optional<LineKind> Kind;  // none: no line of the record
        bool Simulated;
        const char* Why;  // of ReadLine, or of Read for a line of another kind
    };
    // The order matters: the check after the loop takes the "calibration" line by its index, 14,
    // so a case put in before it moves that index. Without a kind, a line of format 1 or 2 is an
    // attempt. A kind that is an unknown text is still a line, but a kind that is no text is
    // refused, even with a good attempt's fields behind it.
    const Case cases[] = {
        {"{" + attempt + "}", LineKind::Attempt, false, ""},
        {R"({"format":2,)" + attempt + "}", LineKind::Attempt, false, ""},
        {R"({"format":3,"kind":"attempt",)" + attempt + R"(,"simulated":true})", LineKind::Attempt, true, ""},
        {R"({"format":3,"kind":"attempt",)" + attempt + R"(,"simulated":false})", LineKind::Attempt, false, ""},
        {R"({"format":3,"kind":"attempt",)" + attempt + R"(,"simulated":"yes"})", std::nullopt, false,
         "simulated is not true or false"},
        {R"({"format":3,"kind":"attempt","station":"sim-1","time":"2026-12-21T06:00:00.000Z"})", std::nullopt, false,
         "no started"},
        {R"({"format":3,"kind":"event",)" + event + "}", LineKind::Event, false, "a station's event, not an attempt"},
        {R"({"format":3,"kind":"event",)" + event + R"(,"simulated":true})", LineKind::Event, true,
         "a station's event, not an attempt"},
        // An attempt's fields in an event are passed over, of whatever type.
        {R"({"format":3,"kind":"event",)" + event + R"(,"outcome":"x","started":5})", LineKind::Event, false,
         "a station's event, not an attempt"},
        {R"({"format":3,"kind":"event","station":null,"event":"started"})", std::nullopt, false,
         "an event with no time"},
        {R"({"format":3,"kind":"event","station":null,"time":"2026-12-21T06:00:00.000Z"})", std::nullopt, false,
         "an event with no event"},
        {R"({"format":3,"kind":"event","station":7,"time":"2026-12-21T06:00:00.000Z","event":"x"})", std::nullopt,
         false, "station is not a text or null"},
        {R"({"format":3,"kind":"event","time":"yesterday","event":"x"})", std::nullopt, false, "time is not a time"},
        // An attempt has its station.
        {R"({"format":3,"kind":"attempt","station":null,"started":"2026-12-21T06:00:00.000Z"})", std::nullopt, false,
         "station is not a text"},
        {R"({"format":4,"kind":"calibration","record_id":"AB","whatever":[1,{"x":null}]})", LineKind::Unknown,
         false, "a line of kind \"calibration\", which this reader does not know"},
        {R"({"format":3,"kind":7,)" + attempt + "}", std::nullopt, false, "kind is not a text"},
    };
    RecordLineReader reader;
    for (const Case& c : cases) {
        RecordFacts f;
        const bool line = reader.ReadLine(c.Line, f);
        EXPECT_EQ(line, c.Kind.has_value()) << c.Line << ": " << reader.Why();
        // A refused line has only its reason to check. Its Kind is empty, so the checks below must
        // not be reached.
        if (!line) {
            EXPECT_STREQ(reader.Why(), c.Why) << c.Line;
            continue;
        }
        EXPECT_EQ(f.Kind, *c.Kind) << c.Line;
        EXPECT_EQ(f.Simulated, c.Simulated) << c.Line;
        // ReadLine has taken the line by now, so the reason compared next is the one Read leaves:
        // empty for an attempt, otherwise what the line is instead.
        EXPECT_EQ(reader.Read(c.Line, f), *c.Kind == LineKind::Attempt) << c.Line;
        EXPECT_STREQ(reader.Why(), c.Why) << c.Line;
    }
    // The unknown kind's key is taken, for a reader that keeps lines once.
    RecordFacts f;
    // Nothing but the key is asked of such a line; its nested "whatever" must not keep it from
    // being read.
    ASSERT_TRUE(reader.ReadLine(cases[14].Line, f));
    EXPECT_EQ(f.RecordId, "AB");
}

// The longest station name, every byte escaped, with a notice that names
// it twice over: the event still fits its line, its text cut with "...".
TEST(RecordLineKinds, AnEventOfTheLongestNameFitsItsLineWithItsTextCut) {
    const std::string station(MaxStationName, '\x01');
    const std::string text = station + ": " + station + ": the station ended";
    // Each quote takes at least two bytes escaped, so the options alone ask for 80000 bytes or
    // more, and have to be cut as well as the text.
    const std::string options(40000, '"');
    const std::string line =
        WrittenEvent(Writer(station.c_str()), {.Event = "started", .TimeMs = At, .Text = text.c_str(),
                                               .Options = options.c_str()});
    ASSERT_FALSE(line.empty());
    RecordLineReader reader;
    RecordFacts f;
    ASSERT_TRUE(reader.ReadLine(line, f)) << reader.Why();
    // The name comes back whole: room is made by cutting the text and the options, never the
    // station that the event belongs to.
    EXPECT_EQ(f.Station, station);
    // Stops the test here if either is missing, as the lines below dereference both.
    ASSERT_TRUE(f.Event.Text && f.Event.Options);
    EXPECT_LT(f.Event.Text->size(), text.size());
    EXPECT_EQ(f.Event.Text->substr(f.Event.Text->size() - 3), "...");
    // With a start position of 0, rfind can match only at the very beginning, so this asks whether
    // the text read back, less its three dots, is a prefix of the original. A cut in the middle of
    // an escape would break this or the reading above.
    EXPECT_EQ(text.rfind(f.Event.Text->substr(0, f.Event.Text->size() - 3), 0), 0u) << "the text's start";
    EXPECT_EQ(f.Event.Options->substr(f.Event.Options->size() - 3), "...");
    // What follows the cut texts is whole.
    EXPECT_EQ(f.Operator, "jd");
}
