// Reading and showing times.
#include "report/times.h"

#include <cstdio>
#include <ctime>

namespace {
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // January and February count as the last months of the year before, which puts the leap day at
    // the very end of a year.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. The -399 makes the division round down for years below
    // zero: year -1 falls in era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days since 1 March: 0 for 1 March itself, 306 for 1 January, 365 for 29 February.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For that second date era is 4
    // and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table; ValidCivil checks the month before it calls this.
int DaysInMonth(int64_t y, int m) {
    static const int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : Days[m - 1];
}

// Reads exactly `n` digits at `at`.
bool Digits(std::string_view s, size_t& at, int n, int& value) {
    if (at + size_t(n) > s.size()) return false;
    value = 0;
    for (int i = 0; i < n; ++i) {
        const char c = s[at + size_t(i)];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // The position moves once all n digits are read, so a failed call leaves it where it was.
    at += size_t(n);
    return true;
}

bool Expect(std::string_view s, size_t& at, char c) {
    if (at >= s.size() || s[at] != c) return false;
    ++at;
    return true;
}

// A date and a time of day, as far as the text gives them.
struct Civil {
    // Parts the text leaves out stay 0, so a date alone means midnight.
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millis = 0;
};

// Digits accepts no sign, so hour, minute and second need no lower bound. A leap second, written
// as 60, is refused.
bool ValidCivil(const Civil& c) {
    return c.Month >= 1 && c.Month <= 12 && c.Day >= 1 && c.Day <= DaysInMonth(c.Year, c.Month) && c.Hour <= 23 &&
           c.Minute <= 59 && c.Second <= 59;
}

int64_t UtcMs(const Civil& c) {
    return ((DaysFromCivil(c.Year, c.Month, c.Day) * 24 + c.Hour) * 60 + c.Minute) * 60000LL + c.Second * 1000LL +
           c.Millis;
}

// A fraction of a second after its '.': 1 to 9 digits, kept to milliseconds.
bool Fraction(std::string_view s, size_t& at, int& millis) {
    const size_t from = at;
    millis = 0;
    int digits = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        // Digits past the third are dropped without rounding: .1239 gives 123. Missing ones are
        // filled with zeros below: .5 gives 500.
        if (digits < 3) millis = millis * 10 + (s[at] - '0');
        ++digits;
        ++at;
    }
    if (at == from || digits > 9) return false;
    for (; digits < 3; ++digits) millis *= 10;
    return true;
}
}  // namespace

bool ParseRecordTime(std::string_view s, int64_t& ms) {
    Civil c;
    size_t at = 0;
    if (!Digits(s, at, 4, c.Year) || !Expect(s, at, '-') || !Digits(s, at, 2, c.Month) || !Expect(s, at, '-') ||
        !Digits(s, at, 2, c.Day) || !Expect(s, at, 'T') || !Digits(s, at, 2, c.Hour) || !Expect(s, at, ':') ||
        !Digits(s, at, 2, c.Minute) || !Expect(s, at, ':') || !Digits(s, at, 2, c.Second))
        return false;
    if (at < s.size() && s[at] == '.') {
        ++at;
        if (!Fraction(s, at, c.Millis)) return false;
    }
    if (!Expect(s, at, 'Z') || at != s.size() || !ValidCivil(c)) return false;
    ms = UtcMs(c);
    return true;
}

bool ParseTimeArgument(std::string_view s, int64_t& ms) {
    Civil c;
    size_t at = 0;
    if (!Digits(s, at, 4, c.Year) || !Expect(s, at, '-') || !Digits(s, at, 2, c.Month) || !Expect(s, at, '-') ||
        !Digits(s, at, 2, c.Day))
        return false;
    if (at < s.size() && (s[at] == 'T' || s[at] == ' ')) {
        ++at;
        if (!Digits(s, at, 2, c.Hour) || !Expect(s, at, ':') || !Digits(s, at, 2, c.Minute)) return false;
        if (at < s.size() && s[at] == ':') {
            ++at;
            if (!Digits(s, at, 2, c.Second)) return false;
            if (at < s.size() && s[at] == '.') {
                ++at;
                if (!Fraction(s, at, c.Millis)) return false;
            }
        }
    }
    // This check comes before the conversion because mktime would turn 31 February into a day in
    // March instead of failing.
    if (!ValidCivil(c)) return false;
    if (at == s.size()) {
        // Local time, as the user's clock shows it; mktime settles daylight
        // saving time itself.
        std::tm tm{};
        tm.tm_year = c.Year - 1900;
        tm.tm_mon = c.Month - 1;
        tm.tm_mday = c.Day;
        tm.tm_hour = c.Hour;
        tm.tm_min = c.Minute;
        tm.tm_sec = c.Second;
        tm.tm_isdst = -1;
        const std::time_t t = std::mktime(&tm);
        if (t == std::time_t(-1)) return false;
        ms = int64_t(t) * 1000 + c.Millis;
        return true;
    }
    if (s[at] == 'Z') {
        if (at + 1 != s.size()) return false;
        ms = UtcMs(c);
        return true;
    }
    if (s[at] != '+' && s[at] != '-') return false;
    const int sign = s[at] == '+' ? 1 : -1;
    ++at;
    int hours = 0, minutes = 0;
    if (!Digits(s, at, 2, hours) || !Expect(s, at, ':') || !Digits(s, at, 2, minutes) || at != s.size() ||
        hours > 23 || minutes > 59)
        return false;
    // Local time is UTC plus the offset, so the offset is taken away: 06:00+01:00 is 05:00 UTC,
    // and 06:00-05:00 is 11:00 UTC.
    ms = UtcMs(c) - sign * (hours * 60 + minutes) * 60000LL;
    return true;
}

namespace {
std::tm LocalTm(int64_t ms) {
    // Rounds down before 1970 too: -1 ms belongs to second -1, where plain division would give 0.
    const std::time_t t = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}
}  // namespace

std::string LocalTimeText(int64_t ms, const char* format) {
    const std::tm tm = LocalTm(ms);
    char text[64];
    // strftime returns 0 when the result doesn't fit the buffer, which gives an empty string.
    const size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

std::string ZoneText(int64_t ms) {
    const std::tm tm = LocalTm(ms);
    // tm_gmtoff is in seconds east of UTC. The sign is taken out before the split into hours and
    // minutes: -12600 gives -210 minutes, shown as -03:30.
    const long offset = tm.tm_gmtoff / 60;
    const long a = offset < 0 ? -offset : offset;
    char text[96];
    std::snprintf(text, sizeof text, "UTC%c%02ld:%02ld (%s)", offset < 0 ? '-' : '+', a / 60, a % 60,
                  tm.tm_zone ? tm.tm_zone : "?");
    return text;
}

int64_t LocalHourStart(int64_t ms) {
    const std::tm tm = LocalTm(ms);
    const int64_t intoSecond = ms >= 0 ? ms % 1000 : ((ms % 1000) + 1000) % 1000;
    // Minutes and seconds are those of the local clock, so in a zone at +05:30 the hour starts at
    // half past in UTC.
    return ms - intoSecond - (int64_t(tm.tm_min) * 60 + tm.tm_sec) * 1000;
}
