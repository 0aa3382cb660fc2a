// The figures as CSV (RFC 4180, with a header row): one row per station, one
// for the whole line, and one per outcome and cause of the Pareto; the
// columns are documented in docs/report.md.
#pragma once
#include <string>

#include "report/figures.h"

std::string CsvReport(const Figures& f);
