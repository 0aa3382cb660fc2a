// The report's command line: the record files (or the database), the
// filters and the outputs, and the help text.
#pragma once
#include <string>
#include <vector>

#include "linebase/line_error.h"
#include "report/filters.h"

enum class ReportMode { Run, Help, Version };

struct ReportOptions {
    ReportMode Mode = ReportMode::Run;
    std::vector<std::string> Files;
    bool FromDatabase = false;  // --db: the database instead of files
    std::string Conninfo;       // its libpq connection string (may hold a password: never shown)
    Filters Only;
    std::vector<std::string> FilterWords;  // the filters as given, for the report's header
    std::string CsvFile, HtmlFile;         // empty: not asked for
};

// Reads argv into `options`; a Usage error when the arguments are wrong.
LineError ParseReportOptions(int argc, char** argv, ReportOptions& options);
const char* ReportHelpText();
