// The CSV rows.
#include "report/csv_report.h"

#include <string_view>

#include "record/attempt_record.h"
#include "report/presentation.h"

namespace {
// The header row is made from this list, and StationCells fills the first 23 columns by position,
// so a name moved or inserted among those would put its values under the wrong heading. Cells
// after them are set by name.
constexpr const char* Columns[] = {
    "row", "host", "station", "label", "attempts", "devices", "first_pass_devices", "first_pass_yield_percent",
    "final_devices", "final_yield_percent", "units", "done", "up_to_date", "not_in_catalogue", "failed",
    "interrupted", "repeated", "no_identity", "retries", "attempts_with_retries", "cycle_count", "cycle_median_s",
    "cycle_p90_s", "outcome", "outcome_text", "cause", "count", "share_percent", "cumulative_percent",
    // Added after the columns above, which keep their places.
    "worked_devices", "up_to_date_devices", "not_in_catalogue_devices", "no_result_devices", "target_fpy_percent",
    "below_target", "class", "why", "units_per_hour", "simulated_left_out", "simulated_counted", "event_time", "event", "event_words", "event_text",
    "no_adapter_s"};
constexpr size_t ColumnCount = sizeof Columns / sizeof Columns[0];

// A column by its name; a name not in the list does not compile.
consteval size_t Column(std::string_view name) {
    for (size_t c = 0; c < ColumnCount; ++c)
        if (name == Columns[c]) return c;
    // Reached only while compiling: a throw is no constant expression, so the call with the
    // unknown name is rejected.
    throw "no such column";
}

// A text field: quoted when it holds a comma, a quote or a line end; and,
// since a spreadsheet takes a cell that starts with = + - @ (or a tab or a
// carriage return) for a formula, such a text from a record is given a
// leading apostrophe, which the spreadsheet shows as text.
std::string Text(const std::string& s) {
    // Works on a copy and puts the apostrophe on first, so that quoting wraps the finished text:
    // =1,2 becomes '=1,2 inside quotes.
    std::string v = s;
    if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' || v[0] == '\r'))
        v.insert(v.begin(), '\'');
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string q = "\"";
    for (const char c : v) {
        // A quote inside a quoted field is doubled, so a"b is written as "a""b".
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// A negative percent means there was nothing to divide by (see Percent), and gives an empty cell
// rather than 0.0.
std::string Share(double percent) { return percent < 0 ? "" : Fixed(percent, 1); }

void Row(std::string& out, const std::vector<std::string>& cells) {
    // Writes ColumnCount cells whatever it is given: missing ones are left empty, so a short row
    // keeps its columns aligned. Nothing is quoted here; texts from a record must have gone
    // through Text before.
    for (size_t c = 0; c < ColumnCount; ++c) {
        if (c) out += ',';
        if (c < cells.size()) out += cells[c];
    }
    out += "\r\n";
}

// Serves a station and the whole line alike; `kind` goes into the "row" column and tells them
// apart. A negative target means none was set.
std::vector<std::string> StationCells(const char* kind, const StationFigures& s, double target) {
    auto n = [](long v) { return std::to_string(v); };
    // Without a cycle the median and the 90th percentile are computed as 0, which would read as a
    // measured time, so their cells stay empty.
    const bool cycles = s.Cycle.Count > 0;
    const FirstResults& d = s.Devices;
    std::vector<std::string> cells = {kind, Text(s.Host), Text(s.Station), Text(s.Label), n(s.Attempts),
            n(d.Devices), n(d.FirstPass), Share(FirstPassYield(s)), n(d.Final), Share(FinalYield(s)), n(s.Units),
            n(s.ByClass[int(OutcomeClass::Done)]), n(s.ByClass[int(OutcomeClass::UpToDate)]),
            n(s.ByClass[int(OutcomeClass::NotInCatalogue)]), n(s.ByClass[int(OutcomeClass::Failed)]),
            n(s.ByClass[int(OutcomeClass::Interrupted)]), n(s.ByClass[int(OutcomeClass::Repeated)]),
            n(s.NoIdentity), n(s.Retries), n(s.AttemptsWithRetries), n(s.Cycle.Count),
            cycles ? Fixed(s.Cycle.MedianS, 3) : "", cycles ? Fixed(s.Cycle.P90S, 3) : ""};
    // Must come before the cells set by name: the list above holds 23, and the columns below lie
    // past its end.
    cells.resize(ColumnCount);
    cells[Column("worked_devices")] = n(d.Worked);
    cells[Column("up_to_date_devices")] = n(d.UpToDate);
    cells[Column("not_in_catalogue_devices")] = n(d.NotInCatalogue);
    cells[Column("no_result_devices")] = n(d.NoResult);
    cells[Column("target_fpy_percent")] = Share(target);
    // Empty without a target; "no" also covers a station without a yield, since BelowTarget is
    // then false.
    cells[Column("below_target")] = target < 0 ? "" : s.BelowTarget ? "yes" : "no";
    return cells;
}
}  // namespace

// Rows follow in a fixed order: header, stations, the line, failure causes, lost first results,
// then events. The "row" column names the kind of each row below the header.
std::string CsvReport(const Figures& f) {
    std::string out;
    Row(out, std::vector<std::string>(std::begin(Columns), std::end(Columns)));
    for (const StationFigures& s : f.Stations) Row(out, StationCells("station", s, f.TargetFpy));
    std::vector<std::string> line = StationCells("line", f.Line, f.TargetFpy);
    line[Column("units_per_hour")] = f.UnitsPerHour < 0 ? "" : Fixed(f.UnitsPerHour, 1);
    // One number goes to one of two columns, by whether simulated attempts were counted; the other
    // column shows 0.
    line[Column("simulated_left_out")] = std::to_string(f.SimulatedCounted ? 0 : f.Simulated);
    line[Column("simulated_counted")] = std::to_string(f.SimulatedCounted ? f.Simulated : 0);
    Row(out, line);
    // A bar of either Pareto: its outcome, cause and words, and its count.
    auto bar = [&](const char* kind, int outcome, const std::string& cause, OutcomeClass c, const std::string& words,
                   long count, double share, double cumulative) {
        // Starts with every cell empty, so the columns that belong to stations stay blank in a
        // bar's row.
        std::vector<std::string> cells(ColumnCount);
        cells[Column("row")] = kind;
        cells[Column("outcome")] = std::to_string(outcome);
        cells[Column("cause")] = Text(cause);
        cells[Column("count")] = std::to_string(count);
        cells[Column("share_percent")] = Share(share);
        cells[Column("cumulative_percent")] = Share(cumulative);
        cells[Column("class")] = OutcomeClassName(c);
        cells[Column("why")] = Text(words);
        return cells;
    };
    for (const FailureKind& k : f.Pareto) {
        std::vector<std::string> cells = bar("cause", k.Outcome, k.Cause, OutcomeClass::Failed, k.Words, k.Count,
                                             k.SharePercent, k.CumulativePercent);
        // Set for the "cause" rows alone; a first_result row leaves outcome_text empty.
        cells[Column("outcome_text")] = Text(k.OutcomeText);
        Row(out, cells);
    }
    // In these rows "count" holds devices, where the "cause" rows above count attempts.
    for (const LossKind& k : f.Losses)
        Row(out, bar("first_result", k.Outcome, k.Cause, k.Class, k.Words, k.Devices, k.SharePercent,
                     k.CumulativePercent));
    // Station mode's events: a row per station, then one per event.
    for (const StationEvents& s : f.Events) {
        // The station's names are filled in once and copied into its summary row and into each of
        // its event rows.
        std::vector<std::string> cells(ColumnCount);
        cells[Column("host")] = Text(s.Host);
        cells[Column("station")] = Text(s.Station);
        cells[Column("label")] = Text(s.Label);
        std::vector<std::string> station = cells;
        station[Column("row")] = "station_events";
        station[Column("count")] = std::to_string(s.Events.size());
        // Milliseconds shown as seconds with three decimals, 12345 as 12.345; left empty for
        // events that name no station.
        if (!s.Station.empty()) station[Column("no_adapter_s")] = Fixed(double(s.NoAdapterMs) / 1000, 3);
        Row(out, station);
        for (const StationEvent& e : s.Events) {
            char time[UtcTextSize];
            FormatUtc(e.TimeMs, time);
            std::vector<std::string> event = cells;
            event[Column("row")] = "event";
            event[Column("event_time")] = time;
            event[Column("event")] = Text(e.Event);
            event[Column("event_words")] = Text(EventWords(e));
            event[Column("event_text")] = Text(e.Text);
            Row(out, event);
        }
    }
    return out;
}
