// The report as one self-contained HTML file for a shift leader: the key
// figures and the four charts on the first page, the stations, the failures
// and the units that failed on the second. Nothing outside the file is
// referred to (no script, font, image or style sheet), so it opens offline
// and prints on two pages of A4 or Letter.
#pragma once
#include <string>

#include "report/figures.h"
#include "report/presentation.h"

// The second page lists at most this many stations and failure kinds, and
// as many failed units as fit beside them; the terminal lists all.
constexpr size_t PageStations = 24;
constexpr size_t PageRows = 46;  // stations, failure kinds and units together

std::string HtmlReport(const Figures& f, const ReportSource& source);
