// Reading and showing times.
#include "report/times.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

// Turns typed times into UTC milliseconds and milliseconds into local text, with the zone rules
// left to the C library. Moments become wall time through LocalTm, and wall time becomes a moment
// through LocalMs, which checks its candidates by reading them back. ParseTimeArgument moves `at`
// through the text and accepts it only if nothing is left over; an offset is subtracted, so
// 06:00+01:00 is 05:00 UTC. It sets `meaning` just for times without a zone, and for a skipped one
// it fills `ms` although it returns false.
bool ParseTimeArgument(std::string_view s, int64_t& ms, LocalMeaning* meaning) {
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
        // Local time, as the user's clock shows it.
        LocalMeaning m = LocalMeaning::One;
        ms = LocalMs(c, &m);
        if (meaning) *meaning = m;
        return m != LocalMeaning::Skipped;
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
    // Rounds down before 1970 as well, where plain division would round towards zero: -1 ms gives
    // second -1, not 0.
    const std::time_t t = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// Milliseconds are not compared, since std::tm has none. The daylight saving flag is left out too,
// because both readings of a repeated hour have to match.
bool SameWall(const std::tm& a, const CivilTime& c) {
    return a.tm_year == c.Year - 1900 && a.tm_mon == c.Month - 1 && a.tm_mday == c.Day && a.tm_hour == c.Hour &&
           a.tm_min == c.Minute && a.tm_sec == c.Second;
}

// The wall clock time of `c` as a number that orders like the time.
int64_t WallKey(const std::tm& t) {
    // Treats the wall time as if it were UTC, so the result is for comparing with other wall times
    // made the same way, not a real moment.
    return UtcMsOf(CivilTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0});
}
}  // namespace

int64_t LocalMs(const CivilTime& c, LocalMeaning* meaning) {
    // The wall time read with each of the zone's offsets near it (mktime
    // with and without daylight saving time): those that read back as the
    // same wall time are its moments.
    int64_t found[2];
    int n = 0;
    for (const int dst : {0, 1}) {
        // Filled anew in each round because mktime normalises the struct it is given, and the
        // second try must start from the wall time asked for.
        std::tm tm{};
        tm.tm_year = c.Year - 1900;
        tm.tm_mon = c.Month - 1;
        tm.tm_mday = c.Day;
        tm.tm_hour = c.Hour;
        tm.tm_min = c.Minute;
        tm.tm_sec = c.Second;
        tm.tm_isdst = dst;
        const std::time_t t = std::mktime(&tm);
        const int64_t ms = int64_t(t) * 1000 + c.Millis;
        // Drops a moment that mktime shifted to another wall time, as it does in a gap or where
        // the flag does not fit the season. It also catches mktime's -1 for failure, unless that
        // second really is the time asked for.
        if (!SameWall(LocalTm(ms), c)) continue;
        // Both flags can lead to the same moment, which must count once, or an ordinary time would
        // be taken for a repeated one.
        if (n == 0 || found[0] != ms) found[n++] = ms;
    }
    if (n == 2) {
        if (meaning) *meaning = LocalMeaning::Earlier;
        return std::min(found[0], found[1]);
    }
    if (n == 1) {
        if (meaning) *meaning = LocalMeaning::One;
        return found[0];
    }
    // Skipped: the first moment whose wall time is past it. The gap is
    // shorter than a day; search it by the minute from a day before.
    if (meaning) *meaning = LocalMeaning::Skipped;
    const int64_t wall = UtcMsOf(c);
    // Offsets from UTC are well under 36 hours, so the jump lies between these two bounds. The
    // loop halves the 72 hours, about 18 times, until they are at most a second apart, with `hi`
    // at or past the jump. For 02:30 where the clocks go from 02:00 to 03:00, it ends at the
    // moment they show 03:00.
    int64_t lo = wall - 36 * 3600000LL, hi = wall + 36 * 3600000LL;
    while (hi - lo > 1000) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (WallKey(LocalTm(mid)) >= wall) hi = mid;
        else lo = mid;
    }
    return hi - hi % 1000;
}

CivilTime LocalDate(int64_t ms) {
    const std::tm tm = LocalTm(ms);
    return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 0, 0, 0, 0};
}

CivilTime DaysOn(const CivilTime& date, int days) {
    // By the UTC calendar, which has the same days.
    const int64_t ms = UtcMsOf(CivilTime{date.Year, date.Month, date.Day, 12, 0, 0, 0}) + int64_t(days) * 86400000;
    const std::time_t t = std::time_t(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    CivilTime d = date;
    d.Year = tm.tm_year + 1900;
    d.Month = tm.tm_mon + 1;
    d.Day = tm.tm_mday;
    return d;
}

std::string LocalTimeText(int64_t ms, const char* format) {
    const std::tm tm = LocalTm(ms);
    char text[64];
    // strftime returns 0 when the text does not fit the buffer and leaves its contents undefined;
    // building the string from n then gives an empty one.
    const size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

std::string ZoneText(int64_t ms) {
    const std::tm tm = LocalTm(ms);
    const long offset = tm.tm_gmtoff / 60;
    // The sign is taken off before hours and minutes are split, so -210 minutes reads "-03:30" and
    // the minutes have no sign of their own.
    const long a = offset < 0 ? -offset : offset;
    char text[96];
    std::snprintf(text, sizeof text, "UTC%c%02ld:%02ld (%s)", offset < 0 ? '-' : '+', a / 60, a % 60,
                  tm.tm_zone ? tm.tm_zone : "?");
    return text;
}

std::string SpanZoneText(int64_t fromMs, int64_t toMs) {
    const std::string from = ZoneText(fromMs), to = ZoneText(toMs);
    return from == to ? from : from + " to " + to;
}

std::string HourText(int64_t ms, const char* format) {
    std::string text = LocalTimeText(ms, format);
    const std::tm tm = LocalTm(ms);
    const CivilTime wall{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
    // Sends the wall time back through LocalMs just to learn whether it occurs twice. The answer
    // is Earlier for both passes of the hour, so each gets its offset, and that comes from `ms`
    // itself: " +02:00" on the first pass, " +01:00" on the second.
    LocalMeaning m = LocalMeaning::One;
    LocalMs(wall, &m);
    if (m != LocalMeaning::Earlier) return text;
    const long offset = tm.tm_gmtoff / 60, a = offset < 0 ? -offset : offset;
    char zone[16];
    std::snprintf(zone, sizeof zone, " %c%02ld:%02ld", offset < 0 ? '-' : '+', a / 60, a % 60);
    return text + zone;
}

int64_t LocalHourStart(int64_t ms) {
    const std::tm tm = LocalTm(ms);
    // Brings the remainder into 0 to 999 for times before 1970 too: -1 gives 999, in step with the
    // rounding down in LocalTm.
    const int64_t intoSecond = ms >= 0 ? ms % 1000 : ((ms % 1000) + 1000) % 1000;
    // Takes the local minutes and seconds off the moment itself, so zones with a half-hour offset
    // get their own clock hours, and the two passes of a repeated hour keep different starts.
    return ms - intoSecond - (int64_t(tm.tm_min) * 60 + tm.tm_sec) * 1000;
}
