// The board's shifts by the local clock, and the moves from one to the next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "board/shift.h"
#include "report/times.h"

namespace {
TEST(BoardShift, TheShiftThatHoldsTheMoment) {
    struct Case {
        const char* Zone;
        const char* Now;
        const char* Shown;  // name, from, to in local time
    };
    const Case cases[] = {
        {"Europe/Berlin", "2026-12-21T06:00:00+01:00", "early 2026-12-21 06:00 - 2026-12-21 14:00"},
        {"Europe/Berlin", "2026-12-21T13:59:59.999+01:00", "early 2026-12-21 06:00 - 2026-12-21 14:00"},
        {"Europe/Berlin", "2026-12-21T14:00:00+01:00", "late 2026-12-21 14:00 - 2026-12-21 22:00"},
        {"Europe/Berlin", "2026-12-21T22:00:00+01:00", "night 2026-12-21 22:00 - 2026-12-22 06:00"},
        // Before the day's first shift: the night shift that began yesterday.
        {"Europe/Berlin", "2026-12-22T05:59:59+01:00", "night 2026-12-21 22:00 - 2026-12-22 06:00"},
        {"Europe/Berlin", "2027-01-01T03:00:00+01:00", "night 2026-12-31 22:00 - 2027-01-01 06:00"},
        // The night the clocks go back is nine hours long, by the clock's hours.
        {"Europe/Berlin", "2026-10-25T02:30:00+01:00", "night 2026-10-24 22:00 - 2026-10-25 06:00"},
        {"America/New_York", "2026-12-21T10:00:00-05:00", "early 2026-12-21 06:00 - 2026-12-21 14:00"},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.Zone, 1);
        tzset();
        int64_t now = 0;
        ASSERT_TRUE(ParseTimeArgument(c.Now, now)) << c.Now;
        const ShiftSpan s = CurrentShift(now);
        EXPECT_EQ(s.Name + " " + LocalTimeText(s.FromMs, "%Y-%m-%d %H:%M") + " - " +
                      LocalTimeText(s.ToMs, "%Y-%m-%d %H:%M"),
                  c.Shown)
            << c.Now;
        EXPECT_LE(s.FromMs, now) << c.Now;
        EXPECT_GT(s.ToMs, now) << c.Now;
    }
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    int64_t back = 0;
    ASSERT_TRUE(ParseTimeArgument("2026-10-25T06:00:00+01:00", back));
    const ShiftSpan night = CurrentShift(back - 1);
    EXPECT_EQ(night.ToMs - night.FromMs, 9 * 3600 * 1000LL);
}

// Each shift's end is the next one's start, all day round.
TEST(BoardShift, EachEndIsTheNextStart) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    int64_t at = 0;
    ASSERT_TRUE(ParseTimeArgument("2026-12-21T00:00:00+01:00", at));
    ShiftSpan s = CurrentShift(at);
    for (int i = 0; i < 7; ++i) {
        const ShiftSpan next = CurrentShift(s.ToMs);
        EXPECT_EQ(next.FromMs, s.ToMs) << s.Name;
        EXPECT_NE(next.Name, s.Name);
        s = next;
    }
}
}  // namespace
