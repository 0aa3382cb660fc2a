// The cycle-time histogram, counted as the cycles go by in fixed storage:
// fine bins of 100 ms below a cap, and one open bin for every cycle at or
// above it, so that no cycle time, however wrong, adds a bin. The bins
// shown are merged from the fine ones at the end; two histograms (of two
// threads, two files) merge into one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Cycles of ten minutes or more are no cycles of the line worth a bin of
// their own (an update takes about half a minute): they go into the open bin.
constexpr int64_t CycleCapMs = 600000;
// The bins shown below the cap, at most; the open bin comes on top.
constexpr int MaxCycleBins = 12;

struct HistogramBin {
    int64_t FromMs = 0, ToMs = 0;  // [From, To); the open bin: From is the cap, To the same
    long Count = 0;
    bool Open = false;  // the last bin, of the cycles at or above CycleCapMs
};

class CycleHistogram {
public:
    void Count(int64_t ms);
    void Merge(const CycleHistogram& other);
    // The bins of the narrowest width that shows the cycles below the cap in
    // at most MaxCycleBins bins, each from a multiple of its width, then the
    // open bin when a cycle reached the cap; none without a cycle.
    std::vector<HistogramBin> Bins() const;

private:
    static constexpr int64_t FineMs = 100;
    std::vector<long> Fine = std::vector<long>(std::size_t(CycleCapMs / FineMs));
    long Over = 0;
};
