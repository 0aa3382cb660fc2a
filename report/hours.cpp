// Counting attempts per hour, and choosing the hours a report lists.
#include "report/hours.h"

#include <algorithm>

#include "report/times.h"

namespace {
constexpr int64_t HourMs = 3600000;
// From the first hour's start to the last's, at most.
constexpr int64_t WidestMs = (MaxSpanHours - 1) * HourMs;
}  // namespace

void HourCounts::Hour::Add(const Hour& o) {
    if (!o.Attempts) return;
    FirstEndedMs = Attempts ? std::min(FirstEndedMs, o.FirstEndedMs) : o.FirstEndedMs;
    FirstStartedMs = Attempts ? std::min(FirstStartedMs, o.FirstStartedMs) : o.FirstStartedMs;
    LastEndedMs = Attempts ? std::max(LastEndedMs, o.LastEndedMs) : o.LastEndedMs;
    Units += o.Units;
    Attempts += o.Attempts;
}

void HourCounts::Count(int64_t startedMs, int64_t endedMs, long units) {
    if (!HasLast || endedMs < LastStart || endedMs >= LastStart + HourMs) {
        LastStart = LocalHourStart(endedMs);
        HasLast = true;
    }
    Hours[LastStart].Add(Hour{units, 1, endedMs, endedMs, std::min(startedMs, endedMs)});
}

void HourCounts::Merge(const HourCounts& other) {
    for (const auto& [start, hour] : other.Hours) Hours[start].Add(hour);
}

HourSpan HourSpan::Of(const HourCounts& counts, bool hasSince, int64_t sinceMs, bool hasUntil, int64_t untilMs) {
    const std::map<int64_t, HourCounts::Hour>& hours = counts.Hours;
    HourSpan span;
    int64_t first = 0, last = 0;
    if (!hours.empty()) {
        // The stretch of at most a year that holds the most attempts; of two
        // that hold as many, the one nearer --since, without it the later.
        const bool earlier = hasSince && !hasUntil;
        auto from = hours.begin();
        long inside = 0, most = -1;
        for (auto to = hours.begin(); to != hours.end(); ++to) {
            inside += to->second.Attempts;
            while (to->first - from->first > WidestMs) inside -= (from++)->second.Attempts;
            if (inside > most || (inside == most && !earlier)) {
                most = inside;
                first = from->first;
                last = to->first;
            }
        }
        if (hasSince) {
            const int64_t since = LocalHourStart(sinceMs);
            if (since <= first && last - since <= WidestMs) first = since;
        }
        if (hasUntil) {
            const int64_t until = LocalHourStart(untilMs - 1);
            if (until >= last && until - first <= WidestMs) last = until;
        }
    } else {
        // No attempt: the hours of the bounds, when both are given and lie
        // no more than a year apart.
        if (!hasSince || !hasUntil) return span;
        first = LocalHourStart(sinceMs);
        last = LocalHourStart(untilMs - 1);
        if (last < first || last - first > WidestMs) return span;
    }

    // Every hour from the first to the last; an hour the clock's steps pass
    // over (a change of the zone's offset by less than an hour) where an
    // attempt ended is listed too.
    auto counted = hours.lower_bound(first);
    auto add = [&](int64_t start, const HourCounts::Hour* hour) {
        HourCount c{start, 0, 0};
        if (hour && hour->Attempts) {
            c.Units = hour->Units;
            c.Attempts = hour->Attempts;
            span.FirstEndedMs = span.HasAttempts ? span.FirstEndedMs : hour->FirstEndedMs;
            span.FirstStartedMs =
                span.HasAttempts ? std::min(span.FirstStartedMs, hour->FirstStartedMs) : hour->FirstStartedMs;
            span.LastEndedMs = hour->LastEndedMs;
            span.HasAttempts = true;
        }
        span.Units += c.Units;
        span.Hours.push_back(c);
    };
    for (int64_t h = first; h <= last; h = LocalHourStart(h + HourMs)) {
        for (; counted != hours.end() && counted->first < h; ++counted) add(counted->first, &counted->second);
        if (counted != hours.end() && counted->first == h) add(h, &(counted++)->second);
        else add(h, nullptr);
    }
    for (; counted != hours.end() && counted->first <= last; ++counted) add(counted->first, &counted->second);
    return span;
}

bool HourSpan::Holds(int64_t endedMs) const {
    if (Hours.empty() || endedMs < Hours.front().StartMs) return false;
    const int64_t last = Hours.back().StartMs;
    if (endedMs <= last) return true;
    // Past the last hour's start: in it, or later (the hour's own length
    // is the zone's business, so only the zone can say).
    return endedMs < last + 2 * HourMs && LocalHourStart(endedMs) <= last;
}
