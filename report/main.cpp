// zepran-report: the shift's figures from record files or from the line's
// database, on the terminal and as CSV and HTML. Lines → attempts → filters
// → figures → outputs; every output presents the same figures, whichever
// held the lines.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "linedb/connection.h"
#include "record/attempt_record.h"
#include "record/program.h"
#include "report/csv_report.h"
#include "report/figures.h"
#include "report/html_report.h"
#include "report/options.h"
#include "report/output_file.h"
#include "report/presentation.h"
#include "report/record_database.h"
#include "report/record_files.h"
#include "report/text_report.h"

namespace {
// Runs the report from arguments to exit status, in steps that depend on each other: the present
// moment is fixed first, since the options are parsed against it; output paths are checked before
// input is read; the records gather in one RecordSet, which the filters, figures, events and
// messages then share. Wrong arguments end the run with 2 and unreadable input with 1, before an
// output is written. Once outputs are being written, a failure no longer stops the run but only
// raises its status. Messages go to stderr, so that standard output holds just the report.
void Tell(const LineError& e) { std::fprintf(stderr, "zepran-report: %s\n", e.Text().c_str()); }
}  // namespace

int main(int argc, char** argv) {
    // Loads TZ into the C library before a local time is worked out; localtime_r, unlike
    // localtime, need not do so itself.
    tzset();
    ReportOptions options;
    int64_t now = 0;
    if (const LineError e = ReportNow(now)) {
        Tell(e);
        return 2;
    }
    if (const LineError e = ParseReportOptions(argc, argv, now, options)) {
        Tell(e);
        return 2;
    }
    switch (options.Mode) {
    // stdout is buffered, so a full disk may show only at the flush; its result decides between 0
    // and 1.
    case ReportMode::Help: std::fputs(ReportHelpText(), stdout); return std::fflush(stdout) == 0 ? 0 : 1;
    case ReportMode::Version:
        std::printf("zepran-report (ZEPRAN), Version %s\n", ProgramVersionNumber());
        return std::fflush(stdout) == 0 ? 0 : 1;
    case ReportMode::Run: break;
    }

    // An output that may not be written is a wrong argument: nothing is read.
    for (const auto& [option, path] : {std::pair{"--csv", options.CsvFile}, std::pair{"--html", options.HtmlFile}}) {
        if (path.empty()) continue;
        if (const LineError e = CheckOutputPath(option, path)) {
            Tell(e);
            return 2;
        }
    }
    // The message leaves the connection string out, since it may hold a password.
    if (options.FromDatabase && !IsReadableConnection(options.Conninfo)) {
        std::fputs("zepran-report: --db: libpq cannot read the connection string (see zepran-report --help)\n",
                   stderr);
        return 2;
    }

    RecordSet set;
    // The reader puts what it reads into set, so both kinds of input end up in one place, and set
    // must outlive the reader.
    RecordReader reader(set);
    if (options.FromDatabase) {
        if (const LineError e = ReadRecordDatabase(options.Conninfo, set, reader)) {
            Tell(e);
            return 1;
        }
    }
    for (const std::string& file : options.Files) {
        std::vector<std::string> passedOver;
        if (const LineError e = ReadRecordPath(file, reader, passedOver)) {
            Tell(e);
            return 1;
        }
        for (const std::string& p : passedOver)
            std::fprintf(stderr, "zepran-report: %s: not a regular file; links inside a folder are not followed\n",
                         Printable(p).c_str());
    }
    // Rejected lines are reported but leave the exit status alone.
    for (const NotARecord& n : set.NotRecords)
        std::fprintf(stderr, "zepran-report: %s:%ld: not a record: %s\n",
                     Printable(set.Sources[size_t(n.Source)]).c_str(), n.Line, Printable(n.Why).c_str());

    long simulated = 0;
    // chosen holds pointers to the attempts, not copies, so set must stay alive and unchanged
    // until the figures are made.
    const std::vector<const Attempt*> chosen = SelectAttempts(set, options.Only, &simulated);
    const ReportSpan span{.HasSince = options.Only.HasSince,
                          .HasUntil = options.Only.HasUntil,
                          .SinceMs = options.Only.SinceMs,
                          .UntilMs = options.Only.UntilMs,
                          .NowMs = now};
    Figures figures = ComputeFigures(chosen, span, options.TargetFpy);
    figures.Simulated = simulated;
    figures.SimulatedCounted = options.Only.IncludeSimulated;
    figures.Events = EventsByStation(set, options.Only, now);
    for (const OutsideHours& o : figures.LeftOut) {
        char ended[UtcTextSize];
        FormatUtc(o.EndedMs, ended);
        std::fprintf(stderr, "zepran-report: %s:%ld: ended %s, outside the hours the report lists\n",
                     Printable(set.Sources[size_t(o.Source)]).c_str(), o.Line, ended);
    }
    ReportSource source = DescribeSource(set, options.FilterWords);
    source.Title = options.Title;
    source.Shift = options.ShiftName;

    // The worst of what went wrong: an output that turned into something
    // no output may replace (2), or one that could not be written (1).
    int status = 0;
    // A failed output does not keep the next from being tried, and max keeps the worse status
    // whatever the order: a CSV that cannot be written (1) followed by an HTML path refused as
    // Usage (2) ends in 2, and so does the reverse.
    auto write = [&](const char* option, const std::string& path, const std::string& text) {
        const LineError e = WriteOutput(option, path, text);
        if (!e) return;
        Tell(e);
        status = std::max(status, e.Kind == LineErrorKind::Usage ? 2 : 1);
    };
    if (!options.CsvFile.empty()) write("--csv", options.CsvFile, CsvReport(figures));
    if (!options.HtmlFile.empty()) write("--html", options.HtmlFile, HtmlReport(figures, source));
    // Standard output holds one output only.
    if (options.CsvFile != StandardOutput && options.HtmlFile != StandardOutput)
        write("", StandardOutput, TextReport(figures, source));
    return status;
}
