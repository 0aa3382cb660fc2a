// The board's shifts: report.conf's, by the local clock, and the moves from
// one to the next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "board/shift.h"
#include "report/times.h"

namespace {
void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

int64_t At(const char* text) {
    int64_t ms = 0;
    EXPECT_TRUE(ParseTimeArgument(text, ms)) << text;
    return ms;
}

ShiftTimes Named(const char* name, const char* from, const char* to) {
    ShiftTimes s;
    s.Name = name;
    EXPECT_TRUE(ParseClockTime(from, s.StartMinute)) << from;
    EXPECT_TRUE(ParseClockTime(to, s.EndMinute)) << to;
    return s;
}

const std::vector<ShiftTimes> ThreeShifts = {Named("early", "06:00", "14:00"), Named("late", "14:00", "22:00"),
                                             Named("night", "22:00", "06:00")};

std::string Shown(const ShiftSpan& s) {
    return s.Name + " " + LocalTimeText(s.FromMs, "%Y-%m-%d %H:%M") + " - " + LocalTimeText(s.ToMs, "%Y-%m-%d %H:%M") +
           ", next " + LocalTimeText(s.NextMs, "%Y-%m-%d %H:%M");
}

TEST(BoardShift, TheShiftThatHoldsTheMoment) {
    const std::vector<ShiftTimes> twoShifts = {Named("early", "06:00", "14:00"), Named("late", "14:00", "22:00")};
    // A meeting inside the early shift, and a late shift that starts before the early one ends.
    const std::vector<ShiftTimes> overlapping = {Named("early", "06:00", "14:30"), Named("late", "14:00", "22:00"),
                                                 Named("meeting", "10:00", "11:00")};
    struct Case {
        const char* Zone;
        const std::vector<ShiftTimes>* Shifts;
        const char* Now;
        const char* Shown;  // name, from, to and the next change, in local time
    };
    const Case cases[] = {
        {"Europe/Berlin", &ThreeShifts, "2026-12-21T06:00:00+01:00",
         "early 2026-12-21 06:00 - 2026-12-21 14:00, next 2026-12-21 14:00"},
        {"Europe/Berlin", &ThreeShifts, "2026-12-21T13:59:59.999+01:00",
         "early 2026-12-21 06:00 - 2026-12-21 14:00, next 2026-12-21 14:00"},
        {"Europe/Berlin", &ThreeShifts, "2026-12-21T14:00:00+01:00",
         "late 2026-12-21 14:00 - 2026-12-21 22:00, next 2026-12-21 22:00"},
        {"Europe/Berlin", &ThreeShifts, "2026-12-21T22:00:00+01:00",
         "night 2026-12-21 22:00 - 2026-12-22 06:00, next 2026-12-22 06:00"},
        // Before the day's first shift: the night shift that began yesterday.
        {"Europe/Berlin", &ThreeShifts, "2026-12-22T05:59:59+01:00",
         "night 2026-12-21 22:00 - 2026-12-22 06:00, next 2026-12-22 06:00"},
        {"Europe/Berlin", &ThreeShifts, "2027-01-01T03:00:00+01:00",
         "night 2026-12-31 22:00 - 2027-01-01 06:00, next 2027-01-01 06:00"},
        // The night the clocks go back is nine hours long; the night they go forward, seven.
        {"Europe/Berlin", &ThreeShifts, "2026-10-25T02:30:00+01:00",
         "night 2026-10-24 22:00 - 2026-10-25 06:00, next 2026-10-25 06:00"},
        {"America/New_York", &ThreeShifts, "2026-12-21T10:00:00-05:00",
         "early 2026-12-21 06:00 - 2026-12-21 14:00, next 2026-12-21 14:00"},
        // Between shifts: the one that finished last, until the next begins.
        {"Europe/Berlin", &twoShifts, "2026-12-21T23:30:00+01:00",
         "late 2026-12-21 14:00 - 2026-12-21 22:00, next 2026-12-22 06:00"},
        {"Europe/Berlin", &twoShifts, "2026-12-22T05:00:00+01:00",
         "late 2026-12-21 14:00 - 2026-12-21 22:00, next 2026-12-22 06:00"},
        // Of the shifts running, the one that began last; when it ends, the one still running.
        {"Europe/Berlin", &overlapping, "2026-12-21T10:30:00+01:00",
         "meeting 2026-12-21 10:00 - 2026-12-21 11:00, next 2026-12-21 11:00"},
        {"Europe/Berlin", &overlapping, "2026-12-21T11:00:00+01:00",
         "early 2026-12-21 06:00 - 2026-12-21 14:30, next 2026-12-21 14:00"},
        {"Europe/Berlin", &overlapping, "2026-12-21T14:10:00+01:00",
         "late 2026-12-21 14:00 - 2026-12-21 22:00, next 2026-12-21 14:30"},
    };
    for (const Case& c : cases) {
        UseZone(c.Zone);
        const int64_t now = At(c.Now);
        const ShiftSpan s = CurrentShift(*c.Shifts, now);
        EXPECT_EQ(Shown(s), c.Shown) << c.Now;
        EXPECT_LE(s.FromMs, now) << c.Now;
        EXPECT_GT(s.NextMs, now) << c.Now;
    }
    UseZone("Europe/Berlin");
    EXPECT_EQ(CurrentShift(ThreeShifts, At("2026-10-25T06:00:00+01:00") - 1).ToMs -
                  CurrentShift(ThreeShifts, At("2026-10-25T06:00:00+01:00") - 1).FromMs,
              9 * 3600 * 1000LL);
    const ShiftSpan spring = CurrentShift(ThreeShifts, At("2026-03-29T04:00:00+02:00"));
    EXPECT_EQ(spring.ToMs - spring.FromMs, 7 * 3600 * 1000LL);
}

// Without shifts in report.conf the board follows the day, midnight to midnight.
TEST(BoardShift, WithoutShiftsTheDay) {
    UseZone("Europe/Berlin");
    const ShiftSpan s = CurrentShift({}, At("2026-12-21T10:00:00+01:00"));
    EXPECT_EQ(Shown(s), " 2026-12-21 00:00 - 2026-12-22 00:00, next 2026-12-22 00:00");
    // The day the clocks go back has 25 hours.
    const ShiftSpan back = CurrentShift({}, At("2026-10-25T12:00:00+01:00"));
    EXPECT_EQ(back.ToMs - back.FromMs, 25 * 3600 * 1000LL);
}

// Each shift's end is the next one's start, all day round, and the board
// is told when to look again.
TEST(BoardShift, EachEndIsTheNextStart) {
    UseZone("Europe/Berlin");
    ShiftSpan s = CurrentShift(ThreeShifts, At("2026-12-21T00:00:00+01:00"));
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(s.NextMs, s.ToMs) << s.Name;
        const ShiftSpan next = CurrentShift(ThreeShifts, s.NextMs);
        EXPECT_EQ(next.FromMs, s.ToMs) << s.Name;
        EXPECT_NE(next.Name, s.Name);
        s = next;
    }
}
}  // namespace
