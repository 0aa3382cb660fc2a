// What every output of the report shows besides the figures (where they
// came from, which filters applied), and the forms numbers and texts take.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "record/printable.h"
#include "report/attempts.h"
#include "report/filters.h"

struct ReportSource {
    long Sources = 0;       // files read
    long Lines = 0;
    long Read = 0;          // attempts read, before the filters
    long Duplicates = 0;
    long NotRecords = 0;
    std::vector<std::string> NotRecordNames;  // "FILE:LINE: why", the first few
    std::string Filters;    // "--station sim-1 --since ...", or empty
};

// How many lines that are no record are named one by one.
constexpr size_t NamedNotRecords = 10;

ReportSource DescribeSource(const RecordSet& set, const std::vector<std::string>& filterWords);

// "92.9 %", or "-" for no share (Percent returned -1).
std::string PercentText(double percent);
// "28.958 s"
std::string SecondsText(double seconds);
// A number with `decimals` decimals.
std::string Fixed(double value, int decimals);
// "1 line", "2 lines".
std::string Counted(long n, const char* one, const char* many);
