// Times as the record writes them (UTC, ISO 8601 with milliseconds), as a
// user gives them (--since, --until: local time unless a zone is given), and
// as the report shows them (local time, whole hours for units per hour).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "recordread/record_time.h"  // ParseRecordTime: the record's own form

// What --since and --until take: "2026-12-21", "2026-12-21T06:00",
// "2026-12-21 06:00:30", "2026-12-21T06:00:30.250", each optionally ended
// by "Z" or an offset "+01:00" / "-05:00"; without one, local time (TZ).
bool ParseTimeArgument(std::string_view text, int64_t& ms);

// Local time of `ms` through strftime's `format` ("%Y-%m-%d %H:%M").
std::string LocalTimeText(int64_t ms, const char* format);
// The local zone at `ms`, as "UTC+01:00 (CET)".
std::string ZoneText(int64_t ms);
// The start of the local clock hour that holds `ms`.
int64_t LocalHourStart(int64_t ms);
