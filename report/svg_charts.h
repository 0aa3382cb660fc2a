// The report's five charts, each one inline <svg data-chart="NAME"> with its
// title, labelled axes and every value as text (a figure too wide for its
// bar stays in the bar's tooltip, its <title>): yield per station with the
// target, the failure Pareto and the Pareto of why devices did not pass
// first (each bar named in words, with the cumulative share), units per
// hour, and the cycle-time histogram.
#pragma once
#include <string>

#include "report/figures.h"

// At most this many stations are drawn; the CSV and the terminal have all.
constexpr size_t ChartStations = 24;
// The Pareto draws this many kinds of failure, and the rest as one bar.
constexpr size_t ParetoBars = 8;

std::string YieldChart(const Figures& f);      // data-chart="yield"
std::string ParetoChart(const Figures& f);     // data-chart="pareto"
std::string FirstResultsChart(const Figures& f);  // data-chart="first-results"
std::string HoursChart(const Figures& f);      // data-chart="units-per-hour"
std::string CycleChart(const Figures& f);      // data-chart="cycle-time"

// Text for HTML and SVG: & < > " ' as entities, control characters as \xNN
// (the outputs pass every text of a record through Printable first).
std::string Escaped(const std::string& text);
