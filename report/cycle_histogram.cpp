// Counting cycle times into fine bins, and merging them into the bins shown.
#include "report/cycle_histogram.h"

#include <iterator>

namespace {
// The widths a histogram may take; each divides the cap, so that no bin
// reaches past it, and the widest shows every cycle below it in MaxCycleBins.
constexpr int64_t BinWidthsMs[] = {100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000};
static_assert(CycleCapMs / BinWidthsMs[std::size(BinWidthsMs) - 1] <= MaxCycleBins);
}  // namespace

void CycleHistogram::Count(int64_t ms) {
    if (ms < 0) ms = 0;
    if (ms >= CycleCapMs) ++Over;
    else ++Fine[size_t(ms / FineMs)];
}

void CycleHistogram::Merge(const CycleHistogram& other) {
    for (size_t i = 0; i < Fine.size(); ++i) Fine[i] += other.Fine[i];
    Over += other.Over;
}

std::vector<HistogramBin> CycleHistogram::Bins() const {
    std::vector<HistogramBin> bins;
    size_t lo = Fine.size(), hi = 0;
    for (size_t i = 0; i < Fine.size(); ++i)
        if (Fine[i]) {
            if (lo == Fine.size()) lo = i;
            hi = i;
        }
    if (lo < Fine.size()) {
        const int64_t loMs = int64_t(lo) * FineMs, hiMs = int64_t(hi) * FineMs;
        int64_t width = 0;
        for (const int64_t w : BinWidthsMs) {
            width = w;
            if (hiMs / w - loMs / w + 1 <= MaxCycleBins) break;
        }
        const int64_t first = loMs / width * width;
        const int64_t count = hiMs / width - loMs / width + 1;
        for (int64_t k = 0; k < count; ++k) bins.push_back(HistogramBin{first + k * width, first + (k + 1) * width, 0});
        for (size_t i = lo; i <= hi; ++i) bins[size_t((int64_t(i) * FineMs - first) / width)].Count += Fine[i];
    }
    if (Over) bins.push_back(HistogramBin{CycleCapMs, CycleCapMs, Over, true});
    return bins;
}
