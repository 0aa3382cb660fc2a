// The terminal's report, as aligned columns of plain text.
#include "report/text_report.h"

#include <algorithm>
#include <cstdio>

#include "report/times.h"

namespace {
// A table: a row of headings, then rows; each column as wide as its widest
// cell, the numeric ones aligned right.
struct Table {
    std::vector<std::string> Headings;
    std::vector<bool> Right;
    std::vector<std::vector<std::string>> Rows;

    std::string Text(const char* indent) const {
        std::vector<size_t> width(Headings.size());
        for (size_t c = 0; c < Headings.size(); ++c) width[c] = Headings[c].size();
        for (const auto& row : Rows)
            for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
        std::string out;
        auto line = [&](const std::vector<std::string>& cells) {
            std::string l = indent;
            for (size_t c = 0; c < cells.size(); ++c) {
                const std::string pad(width[c] - cells[c].size(), ' ');
                if (c) l += "  ";
                l += Right[c] ? pad + cells[c] : (c + 1 == cells.size() ? cells[c] : cells[c] + pad);
            }
            while (!l.empty() && l.back() == ' ') l.pop_back();
            out += l + "\n";
        };
        line(Headings);
        for (const auto& row : Rows) line(row);
        return out;
    }
};

std::string N(long v) { return std::to_string(v); }

std::string CountAndShare(long part, long whole) {
    const double p = Percent(part, whole);
    return N(part) + (p < 0 ? "" : " (" + PercentText(p) + ")");
}

std::string When(int64_t ms) { return LocalTimeText(ms, "%Y-%m-%d %H:%M"); }

std::vector<std::string> StationRow(const StationFigures& s, const std::string& name, bool withHost) {
    std::vector<std::string> row = {name};
    if (withHost) row.insert(row.begin(), Printable(s.Host.empty() ? "-" : s.Host));
    const long failed = s.ByClass[int(OutcomeClass::Failed)] + s.ByClass[int(OutcomeClass::Interrupted)];
    for (const std::string& cell :
         {N(s.Attempts), N(s.Devices), PercentText(Percent(s.FirstPass, s.Devices)),
          PercentText(Percent(s.Final, s.Devices)), N(s.Units), N(failed), N(s.Retries),
          s.Cycle.Count ? SecondsText(s.Cycle.MedianS) : "-", s.Cycle.Count ? SecondsText(s.Cycle.P90S) : "-"})
        row.push_back(cell);
    return row;
}
}  // namespace

std::string TextReport(const Figures& f, const ReportSource& src) {
    std::string out;
    char line[512];
    if (f.HasSpan) {
        std::snprintf(line, sizeof line, "Shift report, %s to %s, local time %s\n", When(f.FromMs).c_str(),
                      When(f.ToMs).c_str(), ZoneText(f.FromMs).c_str());
        out += line;
    } else {
        out += "Shift report: no attempts\n";
    }
    out += "Read " + Counted(src.Sources, "file", "files") + ", " + Counted(src.Lines, "line", "lines") + ": " +
           Counted(src.Read, "attempt", "attempts") + ", " + Counted(src.NotRecords, "line", "lines") +
           " not records, " + Counted(src.Duplicates, "duplicate line", "duplicate lines") + "\n";
    if (!src.Filters.empty())
        out += "Only " + Printable(src.Filters) + ": " + Counted(f.Attempts, "attempt", "attempts") + "\n";

    // Per station.
    const bool withHost = f.HostCount > 1;
    Table stations;
    stations.Headings = {"Station", "Attempts", "Devices", "First pass", "Final", "Units", "Failed", "Retries",
                         "Cycle median", "Cycle p90"};
    if (withHost) stations.Headings.insert(stations.Headings.begin(), "Host");
    stations.Right.assign(stations.Headings.size(), true);
    stations.Right[0] = false;
    if (withHost) stations.Right[1] = false;
    for (const StationFigures& s : f.Stations) {
        std::string name = Printable(s.Station);
        if (!s.Label.empty()) name = Printable(s.Label) + " (" + name + ")";
        stations.Rows.push_back(StationRow(s, name, withHost));
    }
    std::vector<std::string> all = StationRow(f.Line, "Whole line", false);
    if (withHost) all.insert(all.begin(), "");
    stations.Rows.push_back(all);
    out += "\n" + stations.Text("");

    const StationFigures& l = f.Line;
    std::snprintf(line, sizeof line,
                  "\nAttempts by outcome: done %ld, up to date %ld, not in catalogue %ld, failed %ld, "
                  "interrupted %ld, silent repeats %ld; no identity read in %ld\n",
                  l.ByClass[int(OutcomeClass::Done)], l.ByClass[int(OutcomeClass::UpToDate)],
                  l.ByClass[int(OutcomeClass::NotInCatalogue)], l.ByClass[int(OutcomeClass::Failed)],
                  l.ByClass[int(OutcomeClass::Interrupted)], l.ByClass[int(OutcomeClass::Repeated)], l.NoIdentity);
    out += line;
    std::snprintf(line, sizeof line, "Devices: %ld; first pass %s, final %s\n", l.Devices,
                  CountAndShare(l.FirstPass, l.Devices).c_str(), CountAndShare(l.Final, l.Devices).c_str());
    out += line;

    // The Pareto.
    out += "\nFailures by outcome and cause (" + N(f.Failures) + " attempts)\n";
    if (f.Pareto.empty()) {
        out += "  none\n";
    } else {
        Table pareto;
        pareto.Headings = {"Count", "Share", "Cumulative", "Outcome", "Cause", "What"};
        pareto.Right = {true, true, true, true, false, false};
        for (const FailureKind& k : f.Pareto)
            pareto.Rows.push_back({N(k.Count), PercentText(k.SharePercent), PercentText(k.CumulativePercent),
                                   N(k.Outcome), Printable(CauseShown(k.Cause)), Printable(k.OutcomeText)});
        out += pareto.Text("  ");
    }

    // Units per hour.
    out += "\nUnits per hour (the hour each update ended, local time)\n";
    if (f.Hours.empty()) {
        out += "  none\n";
    } else {
        Table hours;
        hours.Headings = {"Hour", "Units", "Attempts"};
        hours.Right = {false, true, true};
        for (const HourCount& h : f.Hours) hours.Rows.push_back({When(h.StartMs), N(h.Units), N(h.Attempts)});
        out += hours.Text("  ");
        std::snprintf(line, sizeof line, "  Average: %s units per hour over %zu hour%s\n",
                      Fixed(double(f.HourUnits) / double(f.Hours.size()), 1).c_str(), f.Hours.size(),
                      f.Hours.size() == 1 ? "" : "s");
        out += line;
    }
    if (!f.LeftOut.empty())
        out += "  and " + Counted(long(f.LeftOut.size()), "attempt", "attempts") +
               " that ended outside these hours (each is named on stderr)\n";

    // Cycle time and retries.
    if (l.Cycle.Count) {
        std::snprintf(line, sizeof line, "\nCycle time of the %ld done attempts: median %s, 90th percentile %s\n",
                      l.Cycle.Count, SecondsText(l.Cycle.MedianS).c_str(), SecondsText(l.Cycle.P90S).c_str());
        out += line;
        Table bins;
        bins.Headings = {"Seconds", "Attempts"};
        bins.Right = {false, true};
        for (const HistogramBin& b : f.Histogram)
            bins.Rows.push_back({Fixed(double(b.FromMs) / 1000, 1) +
                                     (b.Open ? " or more" : " to " + Fixed(double(b.ToMs) / 1000, 1)),
                                 N(b.Count)});
        out += bins.Text("  ");
    } else {
        out += "\nCycle time: no done attempts\n";
    }
    std::snprintf(line, sizeof line, "\nRetries: %ld records needed more than one try, in %ld attempts\n",
                  l.Retries, l.AttemptsWithRetries);
    out += line;

    // The units that failed.
    out += "\nUnits that failed (" + N(long(f.FailedUnits.size())) + ", those not done since first)\n";
    if (f.FailedUnits.empty()) {
        out += "  none\n";
    } else {
        Table units;
        units.Headings = {"Device", "Unit", "Failures", "Last failure", "Outcome", "Cause", "Stations", "Now"};
        units.Right = {false, false, true, false, true, false, false, false};
        for (const FailedUnit& u : f.FailedUnits)
            units.Rows.push_back({Printable(u.Device.IdText), u.UnitSerial.empty() ? "-" : Printable(u.UnitSerial),
                                  N(u.Failures), When(u.LastFailureMs),
                                  N(u.LastOutcome), Printable(CauseShown(u.LastCause)), Printable(u.Stations),
                                  ClassShown(u.FinalClass)});
        out += units.Text("  ");
    }
    if (f.FailedNoIdentity)
        out += "  and " + Counted(f.FailedNoIdentity, "failed attempt", "failed attempts") +
               " in which no identity was read\n";
    if (src.NotRecords) {
        out += "\nLines that are not records: " + N(src.NotRecords) + "\n";
        for (const std::string& n : src.NotRecordNames) out += "  " + Printable(n) + "\n";
        if (src.NotRecords > long(src.NotRecordNames.size()))
            out += "  and " + N(src.NotRecords - long(src.NotRecordNames.size())) + " more\n";
    }
    return out;
}
