// The HTML page: its style inline, its charts inline SVG, no script.
#include "report/html_report.h"

#include <algorithm>

#include "report/svg_charts.h"
#include "report/times.h"

namespace {
// Printed, sized for the smaller of A4 and Letter (186 x 255 mm inside the
// margins, about 700 x 960 CSS pixels): each page's content has a fixed
// height, and table cells never wrap. On a screen wider than that the page
// takes the window's width, its charts two to a row and grown with it.
constexpr char Style[] = R"(
@page { margin: 12mm; }
* { box-sizing: border-box; }
body { font-family: "Liberation Sans", Arial, Helvetica, sans-serif; font-size: 9pt; color: #1a202c;
       margin: 0 auto; max-width: 704px; padding: 8px 0; }
h1 { font-size: 15pt; margin: 0 0 2px 0; }
h2 { font-size: 11pt; margin: 10px 0 4px 0; }
p { margin: 1px 0; }
.meta { color: #4a5568; font-size: 8pt; }
.figures { display: flex; gap: 6px; margin: 8px 0 6px 0; }
.figures div { flex: 1; border: 1px solid #cbd5e0; border-radius: 4px; padding: 3px 6px; }
.figures b { display: block; font-size: 14pt; }
.charts { display: flex; flex-wrap: wrap; gap: 6px 14px; }
svg { display: block; font-family: inherit; }
.chart-title { font-size: 11px; font-weight: bold; fill: #1a202c; }
.tick, .legend { font-size: 10px; fill: #2d3748; }
.axis-label { font-size: 10px; fill: #4a5568; }
.value { font-size: 9px; fill: #1a202c; }
.cumulative-value { fill: #742a2a; paint-order: stroke; stroke: #ffffff; stroke-width: 3px; }
.note { font-size: 11px; fill: #718096; }
.grid { stroke: #e2e8f0; stroke-width: 1; }
.axis { stroke: #4a5568; stroke-width: 1; }
.first-pass { fill: #3182ce; }
.below-target { stroke: #1a202c; stroke-width: 2; stroke-dasharray: 3 2; }
.target { stroke: #c53030; stroke-width: 1.5; stroke-dasharray: 6 3; }
.target-label { font-size: 10px; font-weight: bold; fill: #c53030; }
.kept-out { fill: #a0aec0; }
.partial { opacity: 0.55; }
.cause { font-size: 9px; fill: #4a5568; }
tr.below-target td { font-weight: bold; }
.final { fill: #38a169; }
.failure { fill: #dd6b20; }
.hour { fill: #319795; }
.cycle { fill: #805ad5; }
.cumulative { fill: none; stroke: #742a2a; stroke-width: 1.5; }
.cumulative-point { fill: #742a2a; }
.second-page { break-before: page; }
table { border-collapse: collapse; width: 100%; table-layout: fixed; }
th, td { text-align: left; padding: 1px 4px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis;
         border-bottom: 1px solid #e2e8f0; line-height: 13px; }
th { background: #edf2f7; font-weight: bold; font-size: 8pt; }
td.n, th.n { text-align: right; }
.more { color: #4a5568; font-size: 8pt; margin-top: 2px; }
@media print { body { padding: 0; } }
@media screen and (min-width: 1000px) {
  body { max-width: none; padding: 8px 16px; font-size: 10pt; }
  .charts { display: grid; grid-template-columns: repeat(2, minmax(0, 1fr)); }
  .charts svg { width: 100%; height: auto; }
  .charts svg[data-chart="yield"] { grid-column: 1 / -1; max-height: 320px; }
}
)";

std::string N(long v) { return std::to_string(v); }

std::string When(int64_t ms) { return HourText(ms, "%Y-%m-%d %H:%M"); }

// One table: headings (a leading '#' marks a numeric column, right-aligned)
// with their widths in percent, then rows of cells already escaped.
std::string Table(const std::vector<std::pair<std::string, int>>& columns,
                  const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& marked = {}) {
    std::string out = "<table><colgroup>";
    // The table layout is fixed, so these widths and not the cells' contents decide the columns;
    // each caller's widths add up to 100.
    for (const auto& [name, width] : columns) out += "<col style=\"width:" + std::to_string(width) + "%\">";
    out += "</colgroup><thead><tr>";
    for (const auto& [name, width] : columns) {
        const bool numeric = !name.empty() && name[0] == '#';
        out += numeric ? "<th class=\"n\">" + name.substr(1) + "</th>" : "<th>" + name + "</th>";
    }
    out += "</tr></thead><tbody>\n";
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        // `marked` may be shorter than `rows` or left out: a row without an entry is a plain one.
        out += r < marked.size() && marked[r] ? "<tr class=\"below-target\">" : "<tr>";
        // Cells are paired with columns by position, and cells beyond the last column are dropped.
        for (size_t c = 0; c < row.size() && c < columns.size(); ++c) {
            // A text cell is written twice, as content and inside the quoted title, so a bare
            // quote in it would end the attribute early. Numeric cells get no title.
            const bool numeric = !columns[c].first.empty() && columns[c].first[0] == '#';
            // The whole text stays in the cell's title when it is cut short.
            out += (numeric ? "<td class=\"n\">" : "<td title=\"" + row[c] + "\">") + row[c] + "</td>";
        }
        out += "</tr>\n";
    }
    return out + "</tbody></table>\n";
}

// The twelve cells stand in the order of the Stations table's headings in HtmlReport; change both
// together. `name` goes into the page as it is, so the caller escapes it first. A station below
// the target gets " !" after its name and its first-pass yield, which tells it apart even where
// bold type does not show. Without a finished attempt the cycle times are "-", since 0 would read
// as a measured time.
std::vector<std::string> StationCells(const StationFigures& s, const std::string& name) {
    const std::string mark = s.BelowTarget ? " !" : "";
    return {name + mark,
            N(s.Attempts),
            N(s.Devices.Devices),
            N(s.Devices.Worked),
            PercentText(FirstPassYield(s)) + mark,
            PercentText(FinalYield(s)),
            N(s.Units),
            N(s.Failed()),
            N(s.Stops()),
            N(s.Retries),
            s.Cycle.Count ? SecondsText(s.Cycle.MedianS) : "-",
            s.Cycle.Count ? SecondsText(s.Cycle.P90S) : "-"};
}

// "Operators: jd; lots: L-1 (7), L-2 (6)": who and what, escaped.
std::string WhoAndWhat(const Figures& f) {
    std::string out;
    auto part = [&](const char* what, const std::vector<NamedCount>& names) {
        // `out` is empty only before the first part, so the separator goes between parts and never
        // in front. The names are escaped here, which is why HtmlReport adds the result unescaped.
        out += std::string(out.empty() ? "" : "; ") + what + ": " + Escaped(Printable(NamesShown(names)));
    };
    part("Hosts", f.Hosts);
    part("stations' labels", f.Labels);
    part("operators", f.Operators);
    part("lots", f.Lots);
    part("work orders", f.WorkOrders);
    return out;
}
}  // namespace

// Builds the page as one string, strictly in document order: the header, the key figures and the
// charts, then a second page with the tables. The figures arrive computed; this only formats them
// and cuts lists to fit the page. Texts from the records go through Printable and then Escaped
// before they join the markup, so a new field needs the same two steps.
std::string HtmlReport(const Figures& f, const ReportSource& src) {
    const StationFigures& l = f.Line;
    const std::string span = f.HasSpan ? When(f.FromMs) + " to " + When(f.ToMs) + ", local time " +
                                             SpanZoneText(f.FromMs, f.ToMs)
                                       : "no attempts";
    // Escaped once here and used in both the title and the h1, so it must not be escaped again;
    // `span` stays plain and is escaped at each use.
    const std::string heading = Escaped(Printable(HeadingOf(src)));
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    out += "<meta name=\"viewport\" content=\"width=device-width\">\n";
    out += "<title>" + heading + ", " + Escaped(span) + "</title>\n<style>" + std::string(Style) + "</style>\n";
    out += "</head>\n<body>\n<header>\n<h1>" + heading + "</h1>\n<p>" + Escaped(span) + "</p>\n";
    if (f.Attempts) out += "<p class=\"meta\">" + WhoAndWhat(f) + "</p>\n";
    out += "<p class=\"meta\">" + Counted(f.Attempts, "attempt", "attempts") + " at " +
           Counted(long(f.Stations.size()), "station", "stations") + ", from " +
           Counted(src.Sources, "record file", "record files") + " (" + Counted(src.Lines, "line", "lines") + ", " +
           Counted(src.NotRecords, "line is not a record", "lines are not records") + ", " +
           Counted(src.Duplicates, "duplicate line", "duplicate lines") +
           ")";
    if (!src.Filters.empty()) out += "; only " + Escaped(Printable(src.Filters));
    // The text is made once and serves as its own condition: when it is empty, the phrase is left
    // out altogether.
    if (const std::string simulated = SimulatedText(f); !simulated.empty())
        out += "; simulated attempts " + Escaped(simulated);
    out += "</p>\n</header>\n";

    out += "<section class=\"figures\">\n";
    out += "<div><b>" + N(l.Units) + "</b>units updated</div>\n";
    // A negative target means none was given, and then no target text appears; a target of 0 is a
    // real one and is shown.
    const std::string target =
        f.TargetFpy >= 0 ? ", target " + PercentText(f.TargetFpy) + (l.BelowTarget ? " (below: !)" : "") : "";
    out += "<div><b>" + PercentText(FirstPassYield(l)) + (l.BelowTarget ? " !" : "") + "</b>first-pass yield" +
           target + "</div>\n";
    out += "<div><b>" + PercentText(FinalYield(l)) + "</b>final yield</div>\n";
    // A negative rate means that no time passed, shown as "-"; a rate of zero is a result and is
    // shown as a number.
    out += "<div><b>" + (f.UnitsPerHour < 0 ? std::string("-") : Fixed(f.UnitsPerHour, 1)) +
           "</b>units per hour</div>\n";
    out += "<div><b>" + (l.Cycle.Count ? SecondsText(l.Cycle.MedianS) : std::string("-")) +
           "</b>median cycle time</div>\n";
    out += "<div><b>" + N(f.Failures) + "</b>failed attempts, " + N(f.Stops) + " operator " +
           (f.Stops == 1 ? "stop" : "stops") + " apart</div>\n";
    out += "</section>\n";

    out += "<section class=\"charts\">\n";
    // The order decides the layout. On a wide screen the style gives the yield chart a row of its
    // own, and the four others pair up behind it: failures beside first results, hours beside
    // cycle times.
    out += YieldChart(f) + ParetoChart(f) + FirstResultsChart(f) + HoursChart(f) + CycleChart(f);
    out += "</section>\n";

    // The second page.
    out += "<section class=\"second-page\">\n<h2>Stations</h2>\n";
    // `rows` is reused by each table below and has to be cleared before the next one fills it.
    // `below` runs parallel to it for this table: each row pushed needs its flag, or the marks
    // slip to the wrong station.
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> below;
    for (size_t i = 0; i < f.Stations.size() && i < PageStations; ++i) {
        const StationFigures& s = f.Stations[i];
        // The short name first, so that a long one cut short still tells.
        std::string name = Printable(StationShortName(s));
        if (name != s.Station) name += " (" + Printable(s.Station) + ")";
        // The host is added only when there are several to tell apart. Label "Bench 2" on
        // /dev/ttyUSB0 of host pc1 reads "Bench 2 (/dev/ttyUSB0), pc1", or without ", pc1" when
        // pc1 is the only host.
        if (f.HostCount > 1 && !s.Host.empty()) name += ", " + Printable(s.Host);
        name = Escaped(name);
        rows.push_back(StationCells(s, name));
        below.push_back(s.BelowTarget);
    }
    // Added after the loop, so the line's totals appear even when the list of stations is cut.
    // They are the line's own figures, not a sum of the rows above: a device worked at two
    // stations counts once here.
    rows.push_back(StationCells(l, "Whole line"));
    below.push_back(l.BelowTarget);
    out += Table({{"Station", 19}, {"#Attempts", 8}, {"#Devices", 7}, {"#Worked", 7}, {"#First pass", 10},
                  {"#Final", 8}, {"#Units", 6}, {"#Failed", 6}, {"#Stops", 6}, {"#Retries", 7}, {"#Median", 8},
                  {"#P90", 8}},
                 rows, below);
    // Explains the "!" marks, which can appear only when a target was given.
    if (f.TargetFpy >= 0)
        out += "<p class=\"more\">! a first-pass yield below the target of " + PercentText(f.TargetFpy) +
               "; yields are over the devices worked</p>\n";
    if (f.Stations.size() > PageStations)
        out += "<p class=\"more\">and " + N(long(f.Stations.size() - PageStations)) +
               " more stations (all of them on the terminal and in the CSV)</p>\n";

    out += "<h2>Failed attempts by outcome and cause</h2>\n";
    rows.clear();
    // The list is sorted most frequent first, so the cut drops the rarest kinds, and the last
    // cumulative share shown may then stay below 100 percent.
    const size_t kinds = std::min(f.Pareto.size(), ParetoBars + 1);
    for (size_t i = 0; i < kinds; ++i) {
        const FailureKind& k = f.Pareto[i];
        rows.push_back({N(k.Count), PercentText(k.SharePercent), PercentText(k.CumulativePercent), N(k.Outcome),
                        Escaped(Printable(k.Words))});
    }
    if (rows.empty()) out += "<p>none</p>\n";
    else
        out += Table({{"#Attempts", 10}, {"#Share", 9}, {"#Cumulative", 11}, {"#Outcome", 9}, {"Why", 61}}, rows);
    // Counts the kinds left out, not their attempts: 12 kinds with 9 shown give "and 3 more".
    if (f.Pareto.size() > kinds)
        out += "<p class=\"more\">and " + N(long(f.Pareto.size() - kinds)) + " more outcomes and causes</p>\n";

    out += "<h2>Units that failed</h2>\n";
    const size_t used = std::min(f.Stations.size(), PageStations) + kinds;
    // The units get the rows that the stations and failure kinds leave, but at least 6. With 4
    // stations and 5 kinds `used` is 9, so a PageRows of 40 would leave 31. The comparison comes
    // before the subtraction because these are unsigned: with `used` above PageRows the difference
    // would wrap to a huge number.
    const size_t room = PageRows > used + 6 ? PageRows - used : 6;
    rows.clear();
    // Units still failing come first in the list, so a cut reaches them last.
    for (size_t i = 0; i < f.FailedUnits.size() && i < room; ++i) {
        const FailedUnit& u = f.FailedUnits[i];
        // The two texts are escaped separately and joined by a real line break; escaping the
        // joined cell would print the tag as text. The failure columns describe the last failure,
        // while "Now" is the class of the last attempt, so a unit that failed and was later done
        // shows both its failure and its present state.
        rows.push_back({Escaped(Printable(u.Device.IdText)) +
                            (u.UnitSerial.empty() ? "" : "<br>" + Escaped(Printable(u.UnitSerial))),
                        N(u.Failures), When(u.LastFailureMs),
                        Escaped(Printable(OutcomeWordsShown(u.LastOutcome, u.LastOutcomeText, u.LastCause))),
                        Escaped(Printable(u.Stations)), ClassShown(u.FinalClass)});
    }
    if (rows.empty()) out += "<p>none</p>\n";
    else
        out += Table({{"Device / unit", 32}, {"#Failures", 7}, {"Last failure", 15}, {"Why", 27}, {"Stations", 10},
                      {"Now", 9}},
                     rows);
    if (f.FailedUnits.size() > room)
        out += "<p class=\"more\">and " + N(long(f.FailedUnits.size() - room)) +
               " more units (all of them on the terminal)</p>\n";
    // These failures belong to no known device, so they cannot have a row above and are given as a
    // number instead.
    if (f.FailedNoIdentity)
        out += "<p class=\"more\">and " + Counted(f.FailedNoIdentity, "failed attempt", "failed attempts") +
               " in which no identity was read</p>\n";
    if (!f.Events.empty()) {
        out += "<h2>Station events</h2>\n";
        rows.clear();
        for (const StationEvents& s : f.Events) {
            std::string events;
            // Joined as plain text and escaped as a whole when the row is made, so nothing here
            // may add markup.
            for (const StationEvent& e : s.Events)
                events += (events.empty() ? "" : "; ") + EventTimeText(e.TimeMs) + " " + EventWords(e);
            // An entry without a station name gets a blank, as it has no adapter time of its own;
            // a named station that was never without its adapter gets "0 s", which says that the
            // time is known to be none.
            rows.push_back({Escaped(Printable(EventStationName(s))),
                            s.Station.empty() ? "" : s.NoAdapterMs ? DurationText(s.NoAdapterMs) : "0 s",
                            Escaped(Printable(events.empty() ? "-" : events))});
        }
        out += Table({{"Station", 30}, {"Without adapter", 10}, {"Events", 60}}, rows);
    }
    if (src.NotRecords) {
        out += "<p class=\"more\">" + Counted(src.NotRecords, "line is not a record", "lines are not records") +
               ": ";
        // At most three names are listed, bounded by the list's own size as well, since the count
        // is kept apart from it. With 5 such lines and as many names, three are shown and "and
        // more" follows.
        for (size_t i = 0; i < src.NotRecordNames.size() && i < 3; ++i)
            out += (i ? "; " : "") + Escaped(Printable(src.NotRecordNames[i]));
        if (src.NotRecords > 3) out += "; and more (each is named on stderr)";
        out += "</p>\n";
    }
    out += "</section>\n</body>\n</html>\n";
    return out;
}
