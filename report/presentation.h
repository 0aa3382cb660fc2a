// What every output of the report shows besides the figures (where they
// came from, which filters applied), and the forms numbers and texts take.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "record/printable.h"
#include "report/attempts.h"
#include "report/figures.h"
#include "report/filters.h"

struct ReportSource {
    long Sources = 0;       // files read
    long Lines = 0;
    long Read = 0;          // attempts read, before the filters
    long Duplicates = 0;
    long NotRecords = 0;
    std::vector<std::string> NotRecordNames;  // "FILE:LINE: why", the first few
    std::vector<std::string> NotRecordWhere;  // their "FILE:LINE"
    std::string Filters;    // "--station sim-1 --since ...", or empty
    std::string Title;      // --title: the line's name, or empty
    std::string Shift;      // "early 2026-12-21" for --shift, or empty
};

// How many lines that are no record are named one by one.
constexpr size_t NamedNotRecords = 10;

ReportSource DescribeSource(const RecordSet& set, const std::vector<std::string>& filterWords);

// "92.9 %", or "-" for no share (Percent returned -1).
std::string PercentText(double percent);
// "2 h 21 min", "3 min", "45 s": a span of time, to the minute from a minute on.
std::string DurationText(int64_t ms);
// "28.958 s"
std::string SecondsText(double seconds);
// A number with `decimals` decimals.
std::string Fixed(double value, int decimals);
// "1 line", "2 lines".
std::string Counted(long n, const char* one, const char* many);
// "line3-pc2 (13), pc4 (2)": each name with its attempts where there are
// several names; the name alone where there is one; "-" for none.
std::string NamesShown(const std::vector<NamedCount>& names);
// What the report did with simulated attempts: "" when it left none out
// and was not asked to count them.
std::string SimulatedText(const Figures& f);
// What a line's head says: "Line 3: shift early 2026-12-21" and so on.
std::string HeadingOf(const ReportSource& src);
