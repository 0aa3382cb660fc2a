// Times as the record writes them (UTC, ISO 8601, "2026-12-21T04:20:00.123Z"),
// read to milliseconds, and the pieces of a time's text that other readers
// of times (the report's --since and --until) build on.
#pragma once
#include <cstdint>
#include <string_view>

// "2026-12-21T04:20:00.123Z": the fraction may be absent or of 1 to 9
// digits (kept to milliseconds), the Z is required, the year is 0001 to
// 9999 (a database's calendar has no year 0); false for anything else, an
// impossible date included.
bool ParseRecordTime(std::string_view text, int64_t& ms);

// A date and a time of day, as far as a text gives them.
struct CivilTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millis = 0;
};
// Exactly `n` digits at `at` (moved past them).
bool ReadDigits(std::string_view s, size_t& at, int n, int& value);
// The character `c` at `at` (moved past it).
bool ReadChar(std::string_view s, size_t& at, char c);
// A fraction of a second after its '.': 1 to 9 digits, kept to milliseconds.
bool ReadFraction(std::string_view s, size_t& at, int& millis);
// A real day of the proleptic Gregorian calendar and a time of day.
bool IsValidCivil(const CivilTime& c);
// Milliseconds since 1970 of `c` taken as UTC.
int64_t UtcMsOf(const CivilTime& c);
