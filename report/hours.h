// Units per hour, counted as the attempts go by: per local clock hour, the
// attempts and units that ended in it. Which hours are listed is chosen at
// the end, at most a year of them, so that an attempt from a clock that was
// centuries off adds no hour: the year that holds the most attempts, as far
// as --since and --until do not fix its ends. Attempts outside it are no
// part of the hours; the caller names them.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

// The most hours listed: a year.
constexpr int64_t MaxSpanHours = 366 * 24;

struct HourCount {
    int64_t StartMs = 0;  // the local clock hour's start
    long Units = 0;
    long Attempts = 0;
    bool Partial = false; // the time that passed covers only part of the hour,
    int Minutes = 60;     // this many of its minutes
};

class HourCounts {
public:
    // One attempt that started at `startedMs` and ended at `endedMs` with
    // `units` device updates done.
    void Count(int64_t startedMs, int64_t endedMs, long units);
    void Merge(const HourCounts& other);

private:
    friend struct HourSpan;
    struct Hour {
        long Units = 0, Attempts = 0;
        int64_t FirstEndedMs = 0, LastEndedMs = 0;
        int64_t FirstStartedMs = 0;  // the earliest start of its attempts
        void Add(const Hour& o);
    };
    std::map<int64_t, Hour> Hours;  // by the hour's start
    // The hour counted last: attempts come in order of their end, most into
    // the hour before, so its start need not be worked out again.
    bool HasLast = false;
    int64_t LastStart = 0;
};

// The hours listed, and the attempts they hold.
struct HourSpan {
    // With a bound given, that end of the hours is its hour, as long as the
    // hours then cover no more than a year.
    static HourSpan Of(const HourCounts& counts, bool hasSince, int64_t sinceMs, bool hasUntil, int64_t untilMs);

    std::vector<HourCount> Hours;  // every hour from the first to the last, those without an attempt too
    long Units = 0;                // the units of these hours
    bool HasAttempts = false;      // an attempt ended in them, the first at FirstEndedMs, the last at LastEndedMs
    int64_t FirstEndedMs = 0, LastEndedMs = 0;
    int64_t FirstStartedMs = 0;    // the earliest start of their attempts

    // Whether an attempt that ended at `endedMs` is counted in these hours.
    bool Holds(int64_t endedMs) const;
};
