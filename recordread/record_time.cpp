// Reading the record's times.
#include "recordread/record_time.h"

namespace {
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // The year is counted from 1 March, so that a leap day is its last day: 2024-02-29 belongs to
    // year 2023.
    y -= m <= 2;
    // Division truncates towards zero, so a negative year is shifted first to round down.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // The day of that year from 0: 1 March gives 0, 1 January 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
    static const int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Needs a month of 1 to 12, which IsValidCivil checks before it calls this.
    return m == 2 && IsLeap(y) ? 29 : Days[m - 1];
}
}  // namespace

// On failure `at` stays where it was, but `value` may already be changed.
bool ReadDigits(std::string_view s, size_t& at, int n, int& value) {
    if (at + size_t(n) > s.size()) return false;
    value = 0;
    for (int i = 0; i < n; ++i) {
        const char c = s[at + size_t(i)];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    at += size_t(n);
    return true;
}

bool ReadChar(std::string_view s, size_t& at, char c) {
    if (at >= s.size() || s[at] != c) return false;
    ++at;
    return true;
}

bool ReadFraction(std::string_view s, size_t& at, int& millis) {
    const size_t from = at;
    millis = 0;
    int digits = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        // Digits past the third are counted but dropped, not rounded: "1239" gives 123.
        if (digits < 3) millis = millis * 10 + (s[at] - '0');
        ++digits;
        ++at;
    }
    if (at == from || digits > 9) return false;
    // Pads a short fraction: "5" becomes 500.
    for (; digits < 3; ++digits) millis *= 10;
    return true;
}

// Second 60 is refused, so a leap second does not parse.
bool IsValidCivil(const CivilTime& c) {
    return c.Month >= 1 && c.Month <= 12 && c.Day >= 1 && c.Day <= DaysInMonth(c.Year, c.Month) && c.Hour <= 23 &&
           c.Minute <= 59 && c.Second <= 59;
}

int64_t UtcMsOf(const CivilTime& c) {
    return ((DaysFromCivil(c.Year, c.Month, c.Day) * 24 + c.Hour) * 60 + c.Minute) * 60000LL + c.Second * 1000LL +
           c.Millis;
}

bool ParseRecordTime(std::string_view s, int64_t& ms) {
    CivilTime c;
    size_t at = 0;
    if (!ReadDigits(s, at, 4, c.Year) || !ReadChar(s, at, '-') || !ReadDigits(s, at, 2, c.Month) ||
        !ReadChar(s, at, '-') || !ReadDigits(s, at, 2, c.Day) || !ReadChar(s, at, 'T') ||
        !ReadDigits(s, at, 2, c.Hour) || !ReadChar(s, at, ':') || !ReadDigits(s, at, 2, c.Minute) ||
        !ReadChar(s, at, ':') || !ReadDigits(s, at, 2, c.Second))
        return false;
    if (at < s.size() && s[at] == '.') {
        ++at;
        if (!ReadFraction(s, at, c.Millis)) return false;
    }
    // Text after the Z is refused, and `ms` is written only once every check has passed.
    if (!ReadChar(s, at, 'Z') || at != s.size() || c.Year < 1 || !IsValidCivil(c)) return false;
    ms = UtcMsOf(c);
    return true;
}
