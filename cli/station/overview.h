// What the user sees of station mode. On a terminal: a table redrawn in
// place, one row per station (its name, the updates done and failed, the
// device's ID line, the adapter and the state, never cut), a row that needs
// the technician marked at its start, and the totals by outcome class; laid
// out for the terminal's size (the identity on a second line below 120
// columns, one short row per station, those that need the technician first,
// when two do not fit). In a log: each line of each station's pane prefixed
// with the station's name, and a marked line when a station comes to need the
// technician. At the end: a summary of each station's attempts.
#pragma once
#include <string>
#include <vector>

#include "cli/station/station_pipe.h"
#include "record/attempt_record.h"
#include "cli/terminal/pane_log.h"
#include "record/outcomes.h"

struct StationView {
    const char* Name = "";        // as given: the port's path, or sim-N
    const char* Label = nullptr;  // --label, or null
    bool ByAll = false;           // found by --all: shown by its serial number
    char Serial[AdapterSerialSize] = {};
    StationState State = {StationPhase::Starting, 0};
    char IdLine[64] = {};
    bool HasScanner = false;  // --scanner: a UNIT column, the serial scanned
    char UnitSerial[MaxOutsideText + 1] = {};  // the unit under way's, else the one waiting for a device
    int Outcomes[OutcomeClassCount] = {};  // the attempts recorded, by outcome class
    int Restarts = 0;
    // Station mode is stopping after the units in progress: a unit this
    // station programs is shown as being finished.
    bool Draining = false;
    PaneLog Log;  // the station's pane as a log
};

// What a station needs of the technician, shown as "! WORD" at the start of
// its row and of its log line.
enum class Attention { None, Unplug, Check, Port };
Attention AttentionOf(const StationState& state);
const char* AttentionWord(Attention attention);  // "UNPLUG", "CHECK", "PORT"; "" for none

// The state in words: "programming 45 %", "done, unplug the device",
// "failed 201: record not accepted"; never longer than StateTextWidth.
std::string StateText(const StationState& state);
constexpr int StateTextWidth = 39;
// The state as the station's row shows it: while station mode drains, a
// unit in progress as "finishing: programming 45 %".
std::string RowStateText(const StationView& view);
// What the overview says under the totals while station mode drains (its
// first part alone where the whole does not fit).
constexpr char DrainingLine[] = "stopping after the units in progress";
constexpr char DrainingHint[] = " (a second Ctrl-C stops at once)";

// The station's name as the overview shows it (its label; an --all station's
// serial number; a port without "/dev/"), and as the log prefixes its lines
// (its label, or the name as given); bytes from outside escaped as \xNN.
std::string ShownName(const StationView& view);
std::string LogName(const StationView& view);

// The overview's rows for a terminal of `columns` x `rows`: each at most
// columns - 1 wide, at most rows - 1 of them; `colour` marks the attention
// words with colour (the only escape sequences in them).
std::vector<std::string> OverviewRows(const StationView* views, int count, int columns, int rows, bool colour);
// The totals by outcome class, wrapped to `columns` - 1.
std::vector<std::string> TotalsRows(const StationView* views, int count, int columns);
// The summary at the end: one row per station with its attempts by class
// and its restarts, and their totals, at most `columns` - 1 wide.
std::string SummaryText(const StationView* views, int count, int columns, uint32_t runMs);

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
// "! UNPLUG NAME: done, unplug the device": the line that tells a log that a
// station needs the technician.
std::string AttentionLogLine(const StationView& view);

// ---- Terminal ---------------------------------------------------------------------
// Drawn in place below what was printed before; Notice prints a line above
// it. Every text goes out with WriteOut (cli/terminal/terminal.h).
void StartOverview(bool inPlace, bool colour);
bool OverviewInPlace();
void DrawOverview(const StationView* views, int count, bool all);
void OverviewNotice(const StationView* views, int count, const std::string& text);
// A notice as the rows of a terminal `columns` wide: visible bytes only,
// whole, wrapped between words, each row short of the last column.
std::vector<std::string> NoticeRows(const std::string& text, int columns);
// The terminal changed its size: the screen cleared, the last notices and the
// overview drawn anew from its top.
void OverviewResized(const StationView* views, int count);
void FinishOverview();
// Colour on a terminal, unless NO_COLOR is set (and not empty).
bool ColourWanted();
