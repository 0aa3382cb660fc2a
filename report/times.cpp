// Reading and showing times.
#include "report/times.h"

#include <cstdio>
#include <ctime>

bool ParseTimeArgument(std::string_view s, int64_t& ms) {
    CivilTime c;
    size_t at = 0;
    if (!ReadDigits(s, at, 4, c.Year) || !ReadChar(s, at, '-') || !ReadDigits(s, at, 2, c.Month) ||
        !ReadChar(s, at, '-') || !ReadDigits(s, at, 2, c.Day))
        return false;
    if (at < s.size() && (s[at] == 'T' || s[at] == ' ')) {
        ++at;
        if (!ReadDigits(s, at, 2, c.Hour) || !ReadChar(s, at, ':') || !ReadDigits(s, at, 2, c.Minute)) return false;
        if (at < s.size() && s[at] == ':') {
            ++at;
            if (!ReadDigits(s, at, 2, c.Second)) return false;
            if (at < s.size() && s[at] == '.') {
                ++at;
                if (!ReadFraction(s, at, c.Millis)) return false;
            }
        }
    }
    if (!IsValidCivil(c)) return false;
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
        ms = UtcMsOf(c);
        return true;
    }
    if (s[at] != '+' && s[at] != '-') return false;
    const int sign = s[at] == '+' ? 1 : -1;
    ++at;
    int hours = 0, minutes = 0;
    if (!ReadDigits(s, at, 2, hours) || !ReadChar(s, at, ':') || !ReadDigits(s, at, 2, minutes) ||
        at != s.size() || hours > 23 || minutes > 59)
        return false;
    ms = UtcMsOf(c) - sign * (hours * 60 + minutes) * 60000LL;
    return true;
}

namespace {
std::tm LocalTm(int64_t ms) {
    const std::time_t t = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}
}  // namespace

std::string LocalTimeText(int64_t ms, const char* format) {
    const std::tm tm = LocalTm(ms);
    char text[64];
    const size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

std::string ZoneText(int64_t ms) {
    const std::tm tm = LocalTm(ms);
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
    return ms - intoSecond - (int64_t(tm.tm_min) * 60 + tm.tm_sec) * 1000;
}
