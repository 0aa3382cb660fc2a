// Station mode's events against a record written out by hand
// (tests/report/station_events.jsonl), every expected figure worked out by
// hand: read, not complained about; each station's events in the span and
// its time without an adapter, on the terminal and in the CSV.
//
// The record (UTC, 2026-12-23, host line3-pc1 but the last line):
//    1  05:59:58  station mode started, 2 stations
//    2  06:10     bench-1 (its by-id path): an attempt, D1 done
//    3  06:20     bench-2 (/dev/ttyUSB1): adapter missing
//    4  06:40     bench-2: adapter back after 1200 s
//    5  06:45     bench-1: the station ended (signal 9)
//    6  07:00     bench-2: adapter missing (and never back)
//    7  07:05     /dev/ttyS0: port refused
//    8  07:30     drain begun (SIGTERM, at most 1901 s)
//    9  07:31     station mode stopped: drained, status 0
//   10  07:50     line3-pc9, simulated: station mode started, 4 stations
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "report/csv_report.h"
#include "report/figures.h"
#include "report/record_files.h"
#include "report/record_reader.h"
#include "report/station_events.h"
#include "report/times.h"

namespace {
int64_t Utc(const char* text) {
    int64_t ms = 0;
    EXPECT_TRUE(ParseRecordTime(text, ms)) << text;
    return ms;
}

RecordSet ReadEvents() {
    setenv("TZ", "UTC", 1);
    tzset();
    RecordSet set;
    RecordReader reader(set);
    const LineError e = ReadRecordFile(ZEPRAN_REPORT_EVENTS, reader);
    EXPECT_FALSE(e) << e.Text();
    return set;
}

Filters Span(const char* since, const char* until) {
    Filters f;
    if (since) f.HasSince = true, f.SinceMs = Utc(since);
    if (until) f.HasUntil = true, f.UntilMs = Utc(until);
    return f;
}

constexpr const char* Now = "2026-12-23T12:00:00Z";
}  // namespace

TEST(ReportStationEvents, EventsAreReadNotComplainedAbout) {
    const RecordSet set = ReadEvents();
    EXPECT_EQ(set.Lines, 10);
    EXPECT_EQ(set.Attempts.size(), 1u);
    EXPECT_EQ(set.Events.size(), 9u);
    EXPECT_TRUE(set.NotRecords.empty());
    EXPECT_EQ(set.Events[3].Line, 5);  // the station's end, its line in the file
    EXPECT_EQ(set.Events[3].How, "signal 9");
    // The same file again: every line a duplicate, events too.
    RecordSet twice;
    RecordReader reader(twice);
    ASSERT_FALSE(ReadRecordFile(ZEPRAN_REPORT_EVENTS, reader));
    ASSERT_FALSE(ReadRecordFile(ZEPRAN_REPORT_EVENTS, reader));
    EXPECT_EQ(twice.Events.size(), 9u);
    EXPECT_EQ(twice.Duplicates, 10);
}

// The time without an adapter: from each adapter_missing to its
// adapter_back, or to station mode's stop, cut at the span's ends (the
// until, or now if sooner; without one the last time the input knows).
TEST(ReportStationEvents, TimeWithoutAnAdapterIsCutAtTheSpansEnds) {
    const RecordSet set = ReadEvents();
    const struct {
        const char* Since;
        const char* Until;
        const char* Now;
        int64_t Bench2Ms;  // bench-2's time without an adapter
        size_t Bench2Events;
    } cases[] = {
        {nullptr, nullptr, Now, (20 + 31) * 60000, 3},                    // 06:20-06:40, 07:00-07:31 (the stop)
        {"2026-12-23T06:30:00Z", "2026-12-23T07:10:00Z", Now, 20 * 60000, 2},  // 06:30-06:40, 07:00-07:10
        {"2026-12-23T06:50:00Z", "2026-12-23T07:10:00Z", Now, 10 * 60000, 1},  // missing before, in the span
        {"2026-12-23T06:50:00Z", "2026-12-24T00:00:00Z", "2026-12-23T07:20:00Z", 20 * 60000, 1},  // up to now
        {"2026-12-23T06:25:00Z", "2026-12-23T06:30:00Z", Now, 5 * 60000, 0},   // no event of it in the span
        {"2026-12-23T08:00:00Z", nullptr, Now, 0, 0},
    };
    for (const auto& c : cases) {
        const std::vector<StationEvents> by = EventsByStation(set, Span(c.Since, c.Until), Utc(c.Now));
        const StationEvents* bench2 = nullptr;
        for (const StationEvents& s : by)
            if (s.Station == "/dev/ttyUSB1") bench2 = &s;
        const std::string at = std::string(c.Since ? c.Since : "-") + " " + (c.Until ? c.Until : "-");
        if (c.Bench2Ms == 0 && c.Bench2Events == 0) {
            EXPECT_EQ(bench2, nullptr) << at;
            continue;
        }
        ASSERT_NE(bench2, nullptr) << at;
        EXPECT_EQ(bench2->NoAdapterMs, c.Bench2Ms) << at;
        EXPECT_EQ(bench2->Events.size(), c.Bench2Events) << at;
        EXPECT_EQ(bench2->Label, "bench-2") << at;
    }
}

TEST(ReportStationEvents, EachStationsEventsOnTheTerminal) {
    const RecordSet set = ReadEvents();
    EXPECT_EQ(EventsText(EventsByStation(set, {}, Utc(Now)), 80),
              "\nStation events (8)\n"
              "  station mode on line3-pc1\n"
              "    2026-12-23 05:59:58  started, 2 stations\n"
              "    2026-12-23 07:30:00  drain begun (SIGTERM, at most 32 min)\n"
              "    2026-12-23 07:31:00  stopped: drained, SIGTERM, exit status 0\n"
              "  bench-1 (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX9QZ-if00-port0) on\n"
              "      line3-pc1: without an adapter 0 s\n"
              "    2026-12-23 06:45:00  ended (signal 9), started again\n"
              "  /dev/ttyS0 on line3-pc1: without an adapter 0 s\n"
              "    2026-12-23 07:05:00  port refused\n"
              "  bench-2 (/dev/ttyUSB1) on line3-pc1: without an adapter 51 min\n"
              "    2026-12-23 06:20:00  adapter missing\n"
              "    2026-12-23 06:40:00  adapter back after 20 min\n"
              "    2026-12-23 07:00:00  adapter missing\n");
    // The simulated station mode, with --include-simulated; a station
    // filter keeps station mode's own events, which are every station's.
    Filters simulated;
    simulated.IncludeSimulated = true;
    simulated.Hosts = {"line3-pc9"};
    EXPECT_EQ(EventsText(EventsByStation(set, simulated, Utc(Now)), 80),
              "\nStation events (1)\n  station mode on line3-pc9\n    2026-12-23 07:50:00  started, 4 stations\n");
    Filters one;
    one.Stations = {"bench-1"};
    std::string shown;
    for (const StationEvents& s : EventsByStation(set, one, Utc(Now)))
        shown += EventStationName(s).substr(0, 12) + " " + std::to_string(s.Events.size()) + "; ";
    EXPECT_EQ(shown, "station mode 3; bench-1 (/de 1; ");
    EXPECT_EQ(EventsText({}, 80), "");
}

TEST(ReportStationEvents, CsvRowsAfterTheOthers) {
    const RecordSet set = ReadEvents();
    Figures f;
    f.Events = EventsByStation(set, Span("2026-12-23T06:30:00Z", "2026-12-23T07:10:00Z"), Utc(Now));
    const std::string csv = CsvReport(f);
    // row, host, station, label, then (a station's row) count and
    // no_adapter_s, or (an event's) event_time, event, event_words and
    // event_text.
    const std::string gap(37, ',');
    for (const std::string& row : {
             "station_events,line3-pc1,/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX9QZ-if00-port0,bench-1" +
                 std::string(23, ',') + "1" + std::string(18, ',') + "0.000",
             "event,line3-pc1,/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX9QZ-if00-port0,bench-1" + gap +
                 "2026-12-23T06:45:00.000Z,station_ended,\"ended (signal 9), started again\","
                 "bench-1: the station ended (signal 9); it starts again,",
             "station_events,line3-pc1,/dev/ttyUSB1,bench-2" + std::string(23, ',') + "2" + std::string(18, ',') +
                 "1200.000",
             "event,line3-pc1,/dev/ttyUSB1,bench-2" + gap + "2026-12-23T07:00:00.000Z,adapter_missing,"
                 "adapter missing,bench-2: no adapter; waiting for one,",
         })
        EXPECT_NE(csv.find("\r\n" + row + "\r\n"), std::string::npos) << row << "\n" << csv;
}
