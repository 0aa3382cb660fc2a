// The report as a person reads it on the terminal: per station, the failure
// Pareto, units per hour, cycle times, retries and the units that failed.
#pragma once
#include <string>

#include "report/figures.h"
#include "report/presentation.h"

std::string TextReport(const Figures& f, const ReportSource& source);
