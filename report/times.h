// Times as the record writes them (UTC, ISO 8601 with milliseconds), as a
// user gives them (--since, --until: local time unless a zone is given), and
// as the report shows them (local time, whole hours for units per hour).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "recordread/record_time.h"  // ParseRecordTime: the record's own form

// What a local time of the clock on the wall means.
enum class LocalMeaning {
    One,       // one moment
    Earlier,   // the clocks went back over it: the first of the two moments
    Skipped,   // the clocks went forward over it: no such moment
};

// What --since and --until take: "2026-12-21", "2026-12-21T06:00",
// "2026-12-21 06:00:30", "2026-12-21T06:00:30.250", each optionally ended
// by "Z" or an offset "+01:00" / "-05:00"; without one, local time (TZ).
// A local time the clocks skipped is false, with `meaning` Skipped.
bool ParseTimeArgument(std::string_view text, int64_t& ms, LocalMeaning* meaning = nullptr);

// The moment of a local date and time of day (TZ), by the zone's rules of
// the C library: the earlier of two where the clocks went back; where they
// went forward over it, the moment they jumped at (Skipped).
int64_t LocalMs(const CivilTime& c, LocalMeaning* meaning = nullptr);
// The local date of `ms`, at midnight, and `days` days on from it.
CivilTime LocalDate(int64_t ms);
CivilTime DaysOn(const CivilTime& date, int days);

// Local time of `ms` through strftime's `format` ("%Y-%m-%d %H:%M").
std::string LocalTimeText(int64_t ms, const char* format);
// The local zone at `ms`, as "UTC+01:00 (CET)".
std::string ZoneText(int64_t ms);
// The zone of a span, "UTC+01:00 (CET)", or both where it changed in it:
// "UTC+02:00 (CEST) to UTC+01:00 (CET)".
std::string SpanZoneText(int64_t fromMs, int64_t toMs);
// "2026-10-25 02:00", with the offset after it where that local time is
// ambiguous (the clocks went back over it): "2026-10-25 02:00 +02:00".
// `format` is strftime's.
std::string HourText(int64_t ms, const char* format);
// The start of the local clock hour that holds `ms`.
int64_t LocalHourStart(int64_t ms);
