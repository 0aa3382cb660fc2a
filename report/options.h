// The report's command line: the record files, the filters and the outputs,
// and the help text.
#pragma once
#include <string>
#include <vector>

#include "report/filters.h"

struct ReportOptions {
    std::vector<std::string> Files;
    Filters Only;
    std::vector<std::string> FilterWords;  // the filters as given, for the report's header
    std::string CsvFile, HtmlFile;         // empty: not asked for
};

enum class ParseResult { Run, Help, Version, Wrong };

// Reads argv into `options`; for Wrong, a one-line message is in `error`.
ParseResult ParseReportOptions(int argc, char** argv, ReportOptions& options, std::string& error);
const char* ReportHelpText();
