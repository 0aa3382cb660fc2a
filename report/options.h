// The report's command line: the record files or folders (or the
// database), the filters, the span by name (a day, a shift, the last hours),
// the target and the outputs, and the help text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "linebase/line_error.h"
#include "report/filters.h"

enum class ReportMode { Run, Help, Version };

// What "now" is when ZEPRAN_REPORT_NOW does not say (tests and reports
// made again later set it).
constexpr char ReportNowVariable[] = "ZEPRAN_REPORT_NOW";

struct ReportOptions {
    ReportMode Mode = ReportMode::Run;
    std::vector<std::string> Files;  // record files and folders
    bool FromDatabase = false;       // --db: the database instead of files
    std::string Conninfo;            // its libpq connection string (may hold a password: never shown)
    Filters Only;
    std::vector<std::string> FilterWords;  // the filters as given, for the report's header
    std::string ShiftName;                 // "early 2026-12-21" for --shift, or empty
    std::string Title;                     // --title: the line's name
    double TargetFpy = -1;                 // --target-fpy or report.conf, -1 for none
    std::string CsvFile, HtmlFile;         // empty: not asked for
};

// Reads argv into `options`, with `nowMs` for the times relative to now;
// a Usage error when the arguments (or report.conf) are wrong.
LineError ParseReportOptions(int argc, char** argv, int64_t nowMs, ReportOptions& options);
// The time ZEPRAN_REPORT_NOW gives (as --since takes it), or the clock's;
// a Usage error when it is set to no time.
LineError ReportNow(int64_t& nowMs);
const char* ReportHelpText();
