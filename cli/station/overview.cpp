// The overview rows and the station-prefixed log.
#include "cli/station/overview.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "pane/status_pane.h"
#include "record/outcomes.h"
#include "cli/terminal/display.h"
#include "cli/terminal/pane_log.h"
#include "cli/terminal/terminal.h"

namespace {
constexpr int MaxNameWidth = 40;
// "ID (02024:00001) H:1A01 B:0207 S:0212"
constexpr int IdLineWidth = 37;

// A name longer than its column keeps its end, where by-id paths differ.
std::string Fit(const char* text, int width) {
    std::string s = text;
    if (int(s.size()) > width) s = "..." + s.substr(s.size() - size_t(width - 3));
    if (int(s.size()) < width) s.append(size_t(width - int(s.size())), ' ');
    return s;
}

std::string Cut(std::string row, int columns) {
    char visible[4096];
    VisibleText(row.c_str(), visible, std::min(int(sizeof visible) - 1, columns - 1));
    std::string s = visible;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string Columns(const char* name, const char* serial, const char* done, const char* failed,
                    const std::string& state, const char* device, int nameWidth) {
    char counts[40];
    std::snprintf(counts, sizeof counts, "%6s %6s", done, failed);
    // The state goes last: an error's text is as long as it is.
    return Fit(name, nameWidth) + "  " + Fit(serial, AdapterSerialSize - 1) + " " + counts + "  " +
           Fit(device, IdLineWidth) + "  " + state;
}


std::string Prefixed(const StationView& v, const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += LogLine(v, line.c_str());
    return out;
}

bool InPlace = false;
std::vector<std::string> Shown;  // the rows as drawn; the cursor rests below them
bool Drawn = false;

// A region as tall as the terminal cannot be moved back over (stations added,
// the window made smaller): from then on the overview is the log. The stations'
// log state is empty, as nothing of it was kept in place, so only what they
// write from now on is printed.
void LeaveWhenTooTall(int rows) {
    if (!InPlace || rows < TerminalRows()) return;
    InPlace = false;
    Shown.clear();
    Drawn = false;
    ShowCursor();
    WriteOut("\r\x1b[KThe overview no longer fits the terminal; what follows is the log.\n");
}
}  // namespace

std::string StateText(const StationState& s) {
    char text[160];
    switch (s.Phase) {
    case StationPhase::Starting: return "starting";
    case StationPhase::WaitingForAdapter: return "waiting for adapter";
    case StationPhase::Searching: return "searching";
    case StationPhase::Identity: return "identity";
    case StationPhase::Programming:
        std::snprintf(text, sizeof text, "programming %d %%", int(s.Value));
        return text;
    case StationPhase::Done: return "done";
    case StationPhase::Error:
        std::snprintf(text, sizeof text, "error %d: %s", int(s.Value), OutcomeText(s.Value));
        return text;
    }
    return "";
}

int NameWidth(const StationView* views, int count) {
    int width = int(std::strlen("STATION"));
    for (int i = 0; i < count; ++i) width = std::max(width, int(std::strlen(views[i].Name)));
    return std::min(width, MaxNameWidth);
}

std::string HeaderRow(int nameWidth, int columns) {
    return Cut(Columns("STATION", "ADAPTER", "DONE", "FAILED", "STATE", "DEVICE", nameWidth), columns);
}

std::string StationRow(const StationView& v, int nameWidth, int columns) {
    const std::string done = std::to_string(v.Done), failed = std::to_string(v.Failed);
    return Cut(Columns(v.Name, v.Serial, done.c_str(), failed.c_str(), StateText(v.State), v.IdLine, nameWidth),
               columns);
}

std::string TotalsRow(const StationView* views, int count, int columns) {
    int done = 0, failed = 0, restarts = 0;
    for (int i = 0; i < count; ++i) {
        done += views[i].Done;
        failed += views[i].Failed;
        restarts += views[i].Restarts;
    }
    char text[160];
    std::snprintf(text, sizeof text, "%d station%s: %d done, %d failed, %d restart%s", count,
                  count == 1 ? "" : "s", done, failed, restarts, restarts == 1 ? "" : "s");
    return Cut(text, columns);
}

std::string LogLine(const StationView& v, const char* text) {
    char row[StatusLineSize * 20];
    VisibleText(text, row, int(sizeof row) - 1);
    return std::string(v.Name) + (row[0] ? ": " : ":") + row + "\n";
}

std::string StationLogWrite(StationView& v, const char* text, bool replaced) {
    return Prefixed(v, LogPaneWrite(v.Log, text, replaced));
}

std::string StationLogEndOfBatch(StationView& v) { return Prefixed(v, LogEndOfBatch(v.Log)); }

std::string StationLogBlock(StationView& v, const char* caption, const char* text) {
    std::string out = StationLogEndOfBatch(v) + LogLine(v, caption);
    for (const std::string& line : MessageLines(text)) out += LogLine(v, line.empty() ? "" : ("  " + line).c_str());
    return out;
}

void StartOverview(bool inPlace) {
    InPlace = inPlace;
    Shown.clear();
    Drawn = false;
    if (InPlace) HideCursor();
}

bool OverviewInPlace() { return InPlace; }

void DrawOverview(const StationView* views, int count, bool all) {
    LeaveWhenTooTall(count + 2);
    if (!InPlace) return;
    const int columns = TerminalColumns();
    const int width = NameWidth(views, count);
    std::vector<std::string> rows;
    rows.push_back(HeaderRow(width, columns));
    for (int i = 0; i < count; ++i) rows.push_back(StationRow(views[i], width, columns));
    rows.push_back(TotalsRow(views, count, columns));
    std::string out;
    if (Drawn && Shown.size() > 0) out += "\r\x1b[" + std::to_string(Shown.size()) + "A";
    // A station added since (with --all) makes the region longer.
    if (!Drawn || rows.size() != Shown.size()) all = true;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (all || i >= Shown.size() || rows[i] != Shown[i]) out += "\r" + rows[i] + "\x1b[K";
        out += "\n";
    }
    if (!all && out.find("\x1b[K") == std::string::npos) return;  // nothing changed
    Shown = rows;
    Drawn = true;
    WriteOut(out);
}

void OverviewNotice(const StationView* views, int count, const std::string& text) {
    LeaveWhenTooTall(count + 2);
    if (!InPlace) {
        WriteOut(text + "\n");
        return;
    }
    std::string out = "\r";
    if (Drawn) out += "\x1b[" + std::to_string(Shown.size()) + "A\x1b[J";
    char row[4096];
    VisibleText(text.c_str(), row, std::min(int(sizeof row) - 1, TerminalColumns() - 1));
    WriteOut(out + row + "\n");
    Drawn = false;
    Shown.clear();
    DrawOverview(views, count, true);
}

void FinishOverview() { ShowCursor(); }
