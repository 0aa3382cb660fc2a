// The board's shifts by the local clock.
#include "board/shift.h"

#include <ctime>

namespace {
struct ShiftStart {
    int Hour;
    const char* Name;
};
constexpr ShiftStart Shifts[] = {{6, "early"}, {14, "late"}, {22, "night"}};
constexpr int ShiftCount = int(sizeof Shifts / sizeof Shifts[0]);

// The local time `day` (a local date, maybe out of range: mktime brings it
// in) at `hour`:00, in UTC milliseconds; mktime finds the zone's offset,
// summer time included.
int64_t LocalAt(std::tm day, int hour) {
    day.tm_hour = hour;
    day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    return int64_t(std::mktime(&day)) * 1000;
}
}  // namespace

ShiftSpan CurrentShift(int64_t nowMs) {
    const std::time_t now = std::time_t(nowMs / 1000);
    std::tm today{};
    localtime_r(&now, &today);
    std::tm yesterday = today, tomorrow = today;
    yesterday.tm_mday -= 1;
    tomorrow.tm_mday += 1;
    // The night shift of yesterday reaches into today, up to today's first.
    ShiftSpan span{Shifts[ShiftCount - 1].Name, LocalAt(yesterday, Shifts[ShiftCount - 1].Hour),
                   LocalAt(today, Shifts[0].Hour)};
    for (int i = 0; i < ShiftCount; ++i) {
        const int64_t from = LocalAt(today, Shifts[i].Hour);
        if (from > nowMs) break;
        const int64_t to = i + 1 < ShiftCount ? LocalAt(today, Shifts[i + 1].Hour) : LocalAt(tomorrow, Shifts[0].Hour);
        span = {Shifts[i].Name, from, to};
    }
    return span;
}
