// What the user sees of station mode. On a terminal: a header, one row per
// station (port, adapter serial number, updates done and failed, the
// device's ID line, the state) and a totals row, redrawn in place. In a log: each line
// of each station's pane prefixed with the station's name, printed as the
// single-adapter program prints its pane.
#pragma once
#include <string>

#include "cli/station/record.h"
#include "cli/station/station_pipe.h"
#include "cli/terminal/pane_log.h"

struct StationView {
    const char* Name = "";
    char Serial[AdapterSerialSize] = {};
    StationState State = {StationPhase::Starting, 0};
    char IdLine[64] = {};
    int Done = 0, Failed = 0, Restarts = 0;
    PaneLog Log;  // the station's pane as a log
};

// The state as the overview shows it: "programming 45 %", "error 201: ...".
std::string StateText(const StationState& state);
// One row of the overview, cut to `columns` - 1 characters; nameWidth is
// the width of the station column.
std::string StationRow(const StationView& view, int nameWidth, int columns);
std::string HeaderRow(int nameWidth, int columns);
std::string TotalsRow(const StationView* views, int count, int columns);
// The station column's width for these stations.
int NameWidth(const StationView* views, int count);

// ---- Log ------------------------------------------------------------------------
// A pane write of the station (text null for a clear): what to print now,
// each line with the station's name in front.
std::string StationLogWrite(StationView& view, const char* text, bool replaced);
// The writes read together are handled: a replaced line among them is printed.
std::string StationLogEndOfBatch(StationView& view);
// A line of the station outside its pane (a message box, a restart notice).
std::string LogLine(const StationView& view, const char* text);
// A message box of the station: its caption, then its text's lines indented.
std::string StationLogBlock(StationView& view, const char* caption, const char* text);

// ---- Terminal ---------------------------------------------------------------------
// Drawn in place below what was printed before; Notice prints a line above
// it. Once the rows no longer fit the terminal it goes on as the log, and
// OverviewInPlace says so. Every text goes out with WriteOut (cli/terminal/terminal.h).
void StartOverview(bool inPlace);
bool OverviewInPlace();
void DrawOverview(const StationView* views, int count, bool all);
void OverviewNotice(const StationView* views, int count, const std::string& text);
void FinishOverview();
