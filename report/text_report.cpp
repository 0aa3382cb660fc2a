// The terminal's report, as aligned columns of plain text that fit 80
// columns: stations by a short name, with a legend of their full names.
#include "report/text_report.h"

#include <algorithm>
#include <cstdio>

#include "report/times.h"

namespace {
// Builds the whole report as one string, section after section from top to bottom, out of figures
// that arrive already computed; nothing is printed here. Figures in rows go through Table, which
// measures its cells before it writes a line, and running sentences go through Wrapped, which
// breaks them at separators. Names taken from the data pass through Printable before they are
// measured or cut, so the widths count the text as shown. The short station names are made once
// and shared by index between the station table and the legend below it.
constexpr size_t Columns = 80;
// A station's name in the tables, at most; the legend has it whole.
constexpr size_t NameWidth = 12;

// A table: a row of headings, then rows; each column as wide as its widest
// cell, the numeric ones aligned right; the last column cut to the width.
struct Table {
    // Headings sets the number of columns: Right needs an entry for each of them, and a row may
    // have fewer cells than Headings but not more, because Text indexes the widths and Right by
    // cell position without a check.
    std::vector<std::string> Headings;
    std::vector<bool> Right;
    std::vector<std::vector<std::string>> Rows;

    // Works in two passes, since a column's width is known once its longest cell has been seen:
    // first the widths from headings and rows, then the lines. `indent` goes in front of each line
    // and counts towards the 80 columns.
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
                // A left-aligned last cell gets no padding, so a long sentence in one row does not
                // fill the others with blanks. In a column 5 wide, "42" becomes "   42" when
                // aligned right and "42   " when aligned left before another column.
                l += Right[c] ? pad + cells[c] : (c + 1 == cells.size() ? cells[c] : cells[c] + pad);
            }
            while (!l.empty() && l.back() == ' ') l.pop_back();
            // The cut applies to the finished line, not to a cell: 77 characters are kept and
            // "..." makes it 80. It eats into the rightmost column first, which is why the tables
            // with long words put them last.
            if (l.size() > Columns) l = l.substr(0, Columns - 3) + "...";
            out += l + "\n";
        };
        line(Headings);
        for (const auto& row : Rows) line(row);
        return out;
    }
};

std::string N(long v) { return std::to_string(v); }

// A Pareto's table: its figures aligned right, the words last, on the left.
Table ParetoTable(std::vector<std::string> headings) {
    // The last column is the one set to the left, so `headings` must not be empty: back() on an
    // empty vector is undefined. Right is sized before the headings are moved away.
    Table t;
    t.Right.assign(headings.size(), true);
    t.Right.back() = false;
    t.Headings = std::move(headings);
    return t;
}

// A negative result from Percent means there is no share to show, and then the count stands alone:
// "3 (25.0%)" has the share, "0" is the form without it.
std::string CountAndShare(long part, long whole) {
    const double p = Percent(part, whole);
    return N(part) + (p < 0 ? "" : " (" + PercentText(p) + ")");
}

// Goes through HourText rather than LocalTimeText, so a time in the hour the clocks repeat carries
// its offset and two different moments do not read the same.
std::string When(int64_t ms) { return HourText(ms, "%Y-%m-%d %H:%M"); }

// `text` in lines of at most 80 columns, broken after ", " or "; " (or
// before an option) where it can be, the lines after the first indented by
// `indent`.
std::string Wrapped(const std::string& text, size_t indent = 2) {
    // `line` collects pieces until the next one would not fit, then it is flushed and a new one
    // starts with the indent. Text is broken between pieces only, so a single piece longer than
    // the width stays whole on an overlong line. Empty text gives one empty line.
    std::string out, line;
    size_t at = 0;
    while (at < text.size()) {
        // The next piece: up to and with the next ", " or "; ", or the
        // space before an option's name.
        size_t end = text.size();
        // The nearest of the three separators ends the piece. A comma or semicolon stays with its
        // piece together with the space (2 characters); for an option just the space does (1), so
        // "--" begins the next piece. "a, b; c" gives "a, ", "b; " and "c".
        for (const char* sep : {", ", "; ", " --"}) {
            const size_t f = text.find(sep, at + 1);
            if (f != std::string::npos) end = std::min(end, f + (sep[0] == ' ' ? 1 : 2));
        }
        const std::string piece = text.substr(at, end - at);
        at = end;
        // A piece that ends in a space may reach column 81, because that space is trimmed if the
        // line breaks there. The test for an empty line keeps an overlong first piece from putting
        // a blank line before itself.
        if (!line.empty() && line.size() + piece.size() > Columns + (piece.back() == ' ' ? 1 : 0)) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
            line = std::string(indent, ' ');
        }
        line += piece;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return out + line + "\n";
}

// The "~" marks the cut and counts towards the width: 12 characters cut to 10 become the first 9
// and "~". `width` must be at least 1, since width - 1 is unsigned.
std::string Cut(const std::string& s, size_t width) {
    return s.size() <= width ? s : s.substr(0, width - 1) + "~";
}

// A negative percent stands for no yield and shows as "-", without the mark even when `below` is
// set.
std::string Yield(double percent, bool below) {
    if (percent < 0) return "-";
    return Fixed(percent, 1) + (below ? "!" : "");
}

// The cells must stay in the order and number of the headings in TextReport, which are written out
// separately. The final yield passes false because the target mark belongs to the first pass
// yield. Without a cycle count the two times are "-" rather than a zero that would look measured.
std::vector<std::string> StationRow(const StationFigures& s, const std::string& name) {
    return {name,
            N(s.Attempts),
            N(s.Devices.Devices),
            Yield(FirstPassYield(s), s.BelowTarget),
            Yield(FinalYield(s), false),
            N(s.Units),
            N(s.Failed()),
            N(s.Stops()),
            N(s.Retries),
            s.Cycle.Count ? Fixed(s.Cycle.MedianS, 3) : "-",
            s.Cycle.Count ? Fixed(s.Cycle.P90S, 3) : "-"};
}

// The names the stations are shown by in the tables: the short one, cut,
// and numbered where two would read the same.
std::vector<std::string> TableNames(const Figures& f) {
    std::vector<std::string> names;
    for (const StationFigures& s : f.Stations) {
        // Two characters of NameWidth are held back for a number such as "#2": a name cut to 10
        // becomes 12 with it.
        std::string name = Cut(Printable(StationShortName(s)), NameWidth - 2);
        int same = 1;
        // Counts the earlier names that are this one, bare or already numbered. For three stations
        // that all shorten to "Press", the first stays "Press", the second finds one and becomes
        // "Press#2", the third finds two and becomes "Press#3".
        for (const std::string& n : names)
            if (n == name || n.rfind(name + "#", 0) == 0) ++same;
        if (same > 1) name += "#" + std::to_string(same);
        names.push_back(name);
    }
    return names;
}
}  // namespace

std::string TextReport(const Figures& f, const ReportSource& src) {
    std::string out;
    const std::string heading = HeadingOf(src);
    // Without a span FromMs and ToMs have no meaning to show, so the period and the zone are left
    // out together.
    if (f.HasSpan) {
        out += Wrapped(Printable(heading) + ", " + When(f.FromMs) + " to " + When(f.ToMs));
        out += "Local time " + SpanZoneText(f.FromMs, f.ToMs) + "\n";
    } else {
        out += Printable(heading) + ": no attempts\n";
    }
    out += Wrapped("Read " + Counted(src.Sources, "file", "files") + ", " + Counted(src.Lines, "line", "lines") +
                   ": " + Counted(src.Read, "attempt", "attempts") + ", " +
                   Counted(src.NotRecords, "line is not a record", "lines are not records") + ", " +
                   Counted(src.Duplicates, "duplicate line", "duplicate lines"));
    if (const std::string simulated = SimulatedText(f); !simulated.empty())
        out += Wrapped("Simulated attempts " + simulated);
    if (!src.Filters.empty())
        out += Wrapped("Only " + Printable(src.Filters) + ": " + Counted(f.Attempts, "attempt", "attempts"));
    // With no attempts there are no names to list; the tables and sections below still appear,
    // with "none" or "-" in them.
    if (f.Attempts) {
        out += Wrapped("Hosts: " + Printable(NamesShown(f.Hosts)) + "; operators: " +
                       Printable(NamesShown(f.Operators)) + "; lots: " + Printable(NamesShown(f.Lots)) +
                       "; work orders: " + Printable(NamesShown(f.WorkOrders)));
    }

    // Per station.
    Table stations;
    stations.Headings = {"Station", "Att", "Dev", "FPY %", "Final %", "Units", "Fail", "Stop", "Retry", "Median",
                         "P90"};
    stations.Right.assign(stations.Headings.size(), true);
    stations.Right[0] = false;
    const std::vector<std::string> names = TableNames(f);
    for (size_t i = 0; i < f.Stations.size(); ++i) stations.Rows.push_back(StationRow(f.Stations[i], names[i]));
    // The whole line has the same type as a station, so the same function makes its row. It is
    // added after the stations and has no entry in `names`, so the legend loop does not reach it.
    stations.Rows.push_back(StationRow(f.Line, "Whole line"));
    out += "\n" + stations.Text("");
    out += "FPY, Final: yields over the devices worked" +
           (f.TargetFpy >= 0 ? "; ! below the target of " + PercentText(f.TargetFpy) : std::string()) + "\n";
    out += "Fail: failed attempts; Stop: operator stops; Median, P90: cycle time in s\n";
    // The legend of names, where the table's says less than the whole.
    for (size_t i = 0; i < f.Stations.size(); ++i) {
        const StationFigures& s = f.Stations[i];
        // Builds the full name as "LABEL, STATION on HOST", leaving out an empty host, and a label
        // that is empty or already reads the same in the table. If the result equals the table's
        // name, the legend would add nothing and the station is skipped.
        std::string whole = Printable(s.Station) + (s.Host.empty() ? "" : " on " + Printable(s.Host));
        if (!s.Label.empty() && Printable(s.Label) != names[i]) whole = Printable(s.Label) + ", " + whole;
        if (whole == names[i]) continue;
        const std::string one = "  " + names[i] + ": " + whole;
        // A legend line over 80 columns is split after the colon, so the full name is not cut,
        // here of all places where it is meant to be whole.
        out += one.size() <= Columns ? one + "\n" : "  " + names[i] + ":\n    " + whole + "\n";
    }

    const StationFigures& l = f.Line;
    const FirstResults& d = l.Devices;
    // ByClass is indexed by the numeric value of OutcomeClass, so the array and the enum have to
    // change together.
    out += "\n" + Wrapped("Attempts by outcome: done " + N(l.ByClass[int(OutcomeClass::Done)]) + ", up to date " +
                          N(l.ByClass[int(OutcomeClass::UpToDate)]) + ", not in the catalogue " +
                          N(l.ByClass[int(OutcomeClass::NotInCatalogue)]) + ", failed " +
                          N(l.ByClass[int(OutcomeClass::Failed)]) + ", operator stops " +
                          N(l.ByClass[int(OutcomeClass::Interrupted)]) + ", silent repeats " +
                          N(l.ByClass[int(OutcomeClass::Repeated)]) + "; no identity read in " + N(l.NoIdentity));
    out += Wrapped("Devices: " + N(d.Devices) + "; worked " + N(d.Worked) + ": first pass " +
                   CountAndShare(d.FirstPass, d.Worked) + ", final " + CountAndShare(d.Final, d.Worked) +
                   "; kept out of the yields: up to date " + N(d.UpToDate) + ", not in the catalogue " +
                   N(d.NotInCatalogue) + ", no result " + N(d.NoResult));

    // Why devices did not pass first.
    out += "\n" + Wrapped("Devices that did not pass first: " + N(d.Devices - d.FirstPass) + " of " +
                          N(d.Devices));
    if (f.Losses.empty()) {
        out += "  none\n";
    } else {
        Table losses = ParetoTable({"Devices", "Share", "Cumulative", "Why"});
        for (const LossKind& k : f.Losses)
            losses.Rows.push_back({N(k.Devices), PercentText(k.SharePercent), PercentText(k.CumulativePercent),
                                   Printable(k.Words) + (k.InYield() ? "" : " (kept out of the yields)")});
        out += losses.Text("  ");
    }

    // The failure Pareto.
    out += "\n" + Wrapped("Failures by outcome and cause: " + Counted(f.Failures, "attempt", "attempts") +
                          " (operator stops are no failure: " + N(f.Stops) + ")");
    if (f.Pareto.empty()) {
        out += "  none\n";
    } else {
        Table pareto = ParetoTable({"Count", "Share", "Cumulative", "Outcome", "Why"});
        for (const FailureKind& k : f.Pareto)
            pareto.Rows.push_back({N(k.Count), PercentText(k.SharePercent), PercentText(k.CumulativePercent),
                                   N(k.Outcome), Printable(k.Words)});
        out += pareto.Text("  ");
    }

    // Units per hour.
    out += "\nUnits per hour (the hour each update ended, local time)\n";
    if (f.Hours.empty()) {
        out += "  none\n";
    } else {
        Table hours;
        // The fourth column has no heading and holds the note on a partial hour. For full hours it
        // is an empty cell, and the blanks it would leave at the end are trimmed by Text.
        hours.Headings = {"Hour", "Units", "Attempts", ""};
        hours.Right = {false, true, true, false};
        for (const HourCount& h : f.Hours)
            hours.Rows.push_back({When(h.StartMs), N(h.Units), N(h.Attempts),
                                  h.Partial ? "partial: " + N(h.Minutes) + " min" : ""});
        out += hours.Text("  ");
        // A negative rate means no time passed to divide by. The span shown is the one the rate
        // was taken over, RateFromMs to RateToMs, which is held apart from the report's own FromMs
        // and ToMs.
        if (f.UnitsPerHour >= 0)
            out += Wrapped("  Average: " + Fixed(f.UnitsPerHour, 1) + " units per hour over " +
                           DurationText(f.RateToMs - f.RateFromMs) + ", " + When(f.RateFromMs) + " to " +
                           When(f.RateToMs));
        else
            out += "  Average: - (no time passed)\n";
    }
    if (!f.LeftOut.empty())
        out += "  and " + Counted(long(f.LeftOut.size()), "attempt", "attempts") +
               " that ended outside these hours (each is named on stderr)\n";

    // Cycle time and retries.
    if (l.Cycle.Count) {
        out += "\n" + Wrapped("Cycle time of the " + Counted(l.Cycle.Count, "done attempt", "done attempts") +
                              ": median " + SecondsText(l.Cycle.MedianS) + ", 90th percentile " +
                              SecondsText(l.Cycle.P90S));
        Table bins;
        bins.Headings = {"Seconds", "Attempts"};
        bins.Right = {false, true};
        // Bin edges are milliseconds shown as seconds with one decimal: 1500 to 2000 reads "1.5 to
        // 2.0". The open bin has no upper edge, so its ToMs is not shown.
        for (const HistogramBin& b : f.Histogram)
            bins.Rows.push_back({Fixed(double(b.FromMs) / 1000, 1) +
                                     (b.Open ? " or more" : " to " + Fixed(double(b.ToMs) / 1000, 1)),
                                 N(b.Count)});
        out += bins.Text("  ");
    } else {
        out += "\nCycle time: no done attempts\n";
    }
    out += "\n" + Wrapped("Retries: " + Counted(l.Retries, "record", "records") + " needed more than one try, in " +
                          Counted(l.AttemptsWithRetries, "attempt", "attempts"));

    out += EventsText(f.Events, Columns);

    // The units that failed: the identity on one line, why on the next.
    out += "\nUnits that failed (" + N(long(f.FailedUnits.size())) + ", those not done since first)\n";
    if (f.FailedUnits.empty()) out += "  none\n";
    for (const FailedUnit& u : f.FailedUnits) {
        std::string first = "  " + Printable(u.Device.IdText) +
                            (u.UnitSerial.empty() ? "" : "  unit " + Printable(u.UnitSerial)) + "  " + Counted(u.Failures, "failure", "failures") +
                            ", last " + When(u.LastFailureMs);
        std::string second = "      " + Printable(OutcomeWordsShown(u.LastOutcome, u.LastOutcomeText, u.LastCause)) +
                             ", at " + Printable(u.Stations) + "; now " + ClassShown(u.FinalClass);
        // Both lines are cut separately, 77 characters and "...", so a long reason cannot push the
        // identity out of view.
        for (std::string* s : {&first, &second})
            if (s->size() > Columns) *s = s->substr(0, Columns - 3) + "...";
        out += first + "\n" + second + "\n";
    }
    if (f.FailedNoIdentity)
        out += "  and " + Counted(f.FailedNoIdentity, "failed attempt", "failed attempts") +
               " in which no identity was read\n";
    if (src.NotRecords) {
        out += "\nLines that are not records: " + N(src.NotRecords) + "\n";
        // The file's name whole (it is the user's own), a long why below it.
        for (size_t i = 0; i < src.NotRecordNames.size(); ++i) {
            const std::string named = "  " + Printable(src.NotRecordNames[i]);
            // The 2 is the indent in `named`. For a place of 20 characters `where` is 22: the
            // first line takes 23 characters, up to and with the one after the place, the space at
            // 23 is dropped, and the reason starts at 24.
            const size_t where = 2 + Printable(src.NotRecordWhere[i]).size();
            if (named.size() <= Columns) out += named + "\n";
            else out += named.substr(0, where + 1) + "\n    " + named.substr(where + 2) + "\n";
        }
        // The list of names can be shorter than the count, so the rest is given as a number: 25
        // lines with 20 names ends in "and 5 more".
        if (src.NotRecords > long(src.NotRecordNames.size()))
            out += "  and " + N(src.NotRecords - long(src.NotRecordNames.size())) + " more\n";
    }
    return out;
}
