// The report's command line: the record files (or the database), the
// filters and the outputs, and the help text.
#pragma once
#include <string>
#include <vector>

#include "report/filters.h"

struct ReportOptions {
    std::vector<std::string> Files;
    bool FromDatabase = false;  // --db: the database instead of files
    std::string Conninfo;       // its libpq connection string (may hold a password: never shown)
    Filters Only;
    std::vector<std::string> FilterWords;  // the filters as given, for the report's header
    std::string CsvFile, HtmlFile;         // empty: not asked for
};

enum class ParseResult { Run, Help, Version, Wrong };

// Reads argv into `options`; for Wrong, a one-line message is in `error`.
ParseResult ParseReportOptions(int argc, char** argv, ReportOptions& options, std::string& error);
const char* ReportHelpText();
