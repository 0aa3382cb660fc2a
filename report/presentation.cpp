// Forms of numbers and texts the outputs share.
#include "report/presentation.h"

#include <algorithm>
#include <cstdio>

// Title and Shift stay empty here, and HeadingOf copes with either missing. Read is the size of
// the attempts list, so `set` must still hold all that was read, not a filtered list.
ReportSource DescribeSource(const RecordSet& set, const std::vector<std::string>& filterWords) {
    ReportSource s;
    // A database counts the files it was shipped from, also those whose
    // every line was a duplicate; a name is a source a line came from.
    s.Sources = std::max(set.Files, long(set.Sources.size()));
    s.Lines = set.Lines;
    s.Read = long(set.Attempts.size());
    s.Duplicates = set.Duplicates;
    s.NotRecords = long(set.NotRecords.size());
    // The count above covers all such lines, the names only the first ones: 12 lines give
    // NotRecords 12 and ten names.
    for (size_t i = 0; i < set.NotRecords.size() && i < NamedNotRecords; ++i) {
        const NotARecord& n = set.NotRecords[i];
        s.NotRecordWhere.push_back(set.Sources[size_t(n.Source)] + ":" + std::to_string(n.Line));
        // Built on the place just pushed, so both lists keep the same length and order.
        s.NotRecordNames.push_back(s.NotRecordWhere.back() + ": " + n.Why);
    }
    for (const std::string& w : filterWords) {
        if (!s.Filters.empty()) s.Filters += ' ';
        s.Filters += w;
    }
    return s;
}

std::string Fixed(double value, int decimals) {
    char text[48];
    // snprintf cuts the text at 47 characters instead of running past the buffer.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string PercentText(double percent) { return percent < 0 ? "-" : Fixed(percent, 1) + " %"; }

std::string SecondsText(double seconds) { return Fixed(seconds, 3) + " s"; }

std::string Counted(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}


std::string NamesShown(const std::vector<NamedCount>& names) {
    if (names.empty()) return "-";
    if (names.size() == 1) return names[0].Name;
    std::string out;
    for (const NamedCount& n : names) out += (out.empty() ? "" : ", ") + n.Name + " (" + std::to_string(n.Attempts) + ")";
    return out;
}

std::string SimulatedText(const Figures& f) {
    // Tested before the zero case, so that asking for simulated attempts is reported even when
    // there were "0 simulated attempts".
    if (f.SimulatedCounted)
        return "counted as real (--include-simulated): " + Counted(f.Simulated, "simulated attempt", "simulated attempts");
    if (f.Simulated == 0) return "";
    return "left out: " + Counted(f.Simulated, "simulated attempt", "simulated attempts") +
           " (--include-simulated counts them)";
}

std::string HeadingOf(const ReportSource& src) {
    std::string h = src.Title.empty() ? "" : src.Title + ": ";
    h += src.Shift.empty() ? "Shift report" : "Shift " + src.Shift;
    return h;
}

std::string DurationText(int64_t ms) {
    if (ms < 60000) return std::to_string((ms + 500) / 1000) + " s";
    // Rounded to whole minutes before hours are split off, so the minutes never show as 60:
    // 3599000 ms gives 60 minutes, shown as "1 h 0 min".
    const int64_t minutes = (ms + 30000) / 60000;
    if (minutes < 60) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}
