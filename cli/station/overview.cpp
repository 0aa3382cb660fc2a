// The overview's rows, the station-prefixed log and the summary at the end.
#include "cli/station/overview.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <cstdlib>
#include <cstring>

#include "cli/options.h"
#include "cli/terminal/display.h"
#include "cli/terminal/pane_log.h"
#include "cli/terminal/terminal.h"
#include "control/outcomes.h"
#include "pane/status_pane.h"
#include "record/printable.h"

namespace {
// "! UNPLUG " in front of every row, blank when nothing is needed.
constexpr int MarkWidth = 9;
// A name is shortened to no less than this.
constexpr int MinNameWidth = 8;
// "ID (02024:00001) H:1A01 B:0207 S:0212"
constexpr int IdLineWidth = 37;
// From this width on a station's row holds its identity too.
constexpr int WideColumns = 120;
constexpr char CountsHeader[] = "DONE FAILED";
constexpr int CountsWidth = sizeof CountsHeader - 1;
constexpr char NotInCatalogueCounts[] = "not in cat.";
static_assert(sizeof NotInCatalogueCounts == sizeof CountsHeader, "the counts' column keeps its width");
constexpr char Gap[] = "  ";
constexpr int GapWidth = 2;

// A text that must not drive the terminal: its bytes outside printable
// ASCII (and the backslash) as \xNN.
std::string Escaped(const char* text) { return Printable(text ? text : ""); }

// Only ever lengthens: a text wider than its column stays whole and pushes what follows to the
// right, so text that may be too long goes through Fit instead.
std::string Pad(std::string s, int width) {
    if (int(s.size()) < width) s.append(size_t(width - int(s.size())), ' ');
    return s;
}

// A name longer than its column keeps its end, where ports and serial
// numbers differ.
std::string Fit(const std::string& text, int width) {
    if (int(text.size()) <= width) return Pad(text, width);
    // No room for the dots and a useful rest, so just the last characters are kept.
    if (width <= 3) return text.substr(text.size() - size_t(width));
    // The dots count towards the width: "usb-serial-0042" in 10 columns becomes "...al-0042".
    return "..." + text.substr(text.size() - size_t(width - 3));
}

std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Cut to `columns` - 1 (the last column would wrap on some terminals).
std::string Cut(const std::string& row, int columns) {
    // The clamp comes before the conversion: a width of 0 would otherwise turn -1 into a huge
    // size_t and nothing would be cut.
    const size_t room = size_t(std::max(columns - 1, 0));
    return Trimmed(row.size() > room ? row.substr(0, room) : row);
}

// A station's row cut to `columns` - 1 between words, so that a state too
// long for a narrow terminal keeps its first words whole; a row with no
// blank to cut at is cut where it must be.
std::string CutWords(const std::string& row, int columns) {
    const size_t room = size_t(std::max(columns - 1, 0));
    if (row.size() <= room) return Trimmed(row);
    const size_t blank = row.rfind(' ', room);
    return Trimmed(row.substr(0, blank == std::string::npos || blank == 0 ? room : blank));
}

const char* Colour(Attention a) {
    switch (a) {
    case Attention::Unplug: return "\x1b[1;32m";
    case Attention::Check: return "\x1b[1;31m";
    case Attention::Port: return "\x1b[1;33m";
    case Attention::None: break;
    }
    return "";
}

// Both branches fill MarkWidth, so names line up whether or not a row is marked. "! UNPLUG" is 8
// characters, which leaves one blank before the name.
std::string Mark(Attention a) {
    if (a == Attention::None) return std::string(MarkWidth, ' ');
    return Pad(std::string("! ") + AttentionWord(a), MarkWidth);
}

// The mark of a drawn row in colour (it is the row's start).
std::string Coloured(const std::string& row, Attention a, bool colour) {
    // Works on a row that is already cut, because escape bytes take no column on the screen but
    // would count in Cut, which could also drop the reset at the end.
    if (!colour || a == Attention::None || row.empty() || row[0] != '!') return row;
    // On a very narrow terminal the cut may have gone through the mark itself, so the coloured
    // part ends with the row at the latest.
    const size_t mark = std::min(row.size(), size_t(2 + std::strlen(AttentionWord(a))));
    return Colour(a) + row.substr(0, mark) + "\x1b[0m" + row.substr(mark);
}

// The counts of a row, in the classes of the summary at the end: an
// operator's stop (interrupted) is no failure, and is counted below the
// table. A station that has seen only devices the catalogue has no
// firmware for says so, rather than 0 and 0.
std::string Counts(const StationView& v) {
    const int* o = v.Outcomes;
    if (o[int(OutcomeClass::Done)] == 0 && o[int(OutcomeClass::Failed)] == 0 &&
        o[int(OutcomeClass::UpToDate)] == 0 && o[int(OutcomeClass::NotInCatalogue)] > 0)
        return NotInCatalogueCounts;
    char text[32];
    std::snprintf(text, sizeof text, "%4d %6d", o[int(OutcomeClass::Done)], o[int(OutcomeClass::Failed)]);
    return text;
}

std::string IdText(const StationView& v) {
    char row[sizeof v.IdLine];
    VisibleText(v.IdLine, row, int(sizeof row) - 1);
    return row;
}

// Whether the serial number says more than the name shown.
bool SerialShown(const StationView& v) { return v.Serial[0] && ShownName(v) != Escaped(v.Serial); }

// The unit's scanned serial as a row shows it ("-" for none yet).
std::string UnitShown(const StationView& v) { return v.UnitSerial[0] ? Escaped(v.UnitSerial) : "-"; }

struct Layout {
    int NameWidth;
    int SerialWidth;  // 0: no adapter column
    int UnitWidth = 0;  // 0: no unit column
};

// Starts from the heading's own width, so "STATION" fits its column even when all names are
// shorter or there are no stations.
int LongestName(const StationView* views, int count) {
    int width = int(std::strlen("STATION"));
    for (int i = 0; i < count; ++i) width = std::max(width, int(ShownName(views[i]).size()));
    return width;
}

// The name column takes what the other columns leave, down to its least.
int NameRoom(const StationView* views, int count, int columns, int fixed) {
    // The minimum is applied last and wins over the space left. With 63 columns fixed, an
    // 80-column terminal leaves 80 - 1 - 63 = 16 for the name; a 60-column one would leave -4, so
    // the name gets 8 and Cut takes the excess off the end of the row.
    return std::max(MinNameWidth, std::min(LongestName(views, count), columns - 1 - fixed));
}

// ---- The three forms of a station's row ---------------------------------------------
// One line: mark, name, adapter, counts, identity, state.
std::string WideRow(const StationView& v, const Layout& l) {
    std::string row = Mark(AttentionOf(v.State)) + Fit(ShownName(v), l.NameWidth) + Gap;
    if (l.SerialWidth) row += Fit(SerialShown(v) ? Escaped(v.Serial) : "", l.SerialWidth) + Gap;
    if (l.UnitWidth) row += Fit(v.HasScanner ? UnitShown(v) : "", l.UnitWidth) + Gap;
    return row + Counts(v) + Gap + Pad(IdText(v), IdLineWidth) + Gap + RowStateText(v);
}

// The first line of a narrow row, and a compact row: mark, name, counts, state.
std::string ShortRow(const StationView& v, const Layout& l) {
    return Mark(AttentionOf(v.State)) + Fit(ShownName(v), l.NameWidth) + Gap + Counts(v) + Gap + RowStateText(v);
}

// The second line of a narrow row: the identity and the adapter, under the
// name, each only where it fits whole in `columns` - 1: a terminal too
// narrow gets the identity alone, or nothing, never a part of either.
std::string SecondLine(const StationView& v, int columns) {
    const size_t room = size_t(std::max(columns - 1, 0));
    std::string row = std::string(MarkWidth, ' ');
    if (v.IdLine[0] && row.size() + IdText(v).size() <= room) row += IdText(v);
    if (SerialShown(v)) {
        const std::string adapter =
            (row.size() > size_t(MarkWidth) ? std::string(Gap) : std::string()) + "adapter " + Escaped(v.Serial);
        if (row.size() + adapter.size() <= room) row += adapter;
    }
    if (v.HasScanner) {
        const std::string unit =
            (row.size() > size_t(MarkWidth) ? std::string(Gap) : std::string()) + "unit " + UnitShown(v);
        if (row.size() + unit.size() <= room) row += unit;
    }
    return Trimmed(row);
}

std::string WideHeader(const Layout& l) {
    std::string row = std::string(MarkWidth, ' ') + Pad("STATION", l.NameWidth) + Gap;
    if (l.SerialWidth) row += Pad("ADAPTER", l.SerialWidth) + Gap;
    if (l.UnitWidth) row += Pad("UNIT", l.UnitWidth) + Gap;
    return row + CountsHeader + Gap + Pad("DEVICE", IdLineWidth) + Gap + "STATE";
}

std::string ShortHeader(const Layout& l) {
    return std::string(MarkWidth, ' ') + Pad("STATION", l.NameWidth) + Gap + CountsHeader + Gap + "STATE";
}

std::string Prefixed(const StationView& v, const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += LogLine(v, line.c_str());
    return out;
}

// The overview's short words for an attempt's result: its label, and what
// the technician does about it. A code no attempt ends with (a step's, a
// silent repeat's, one the table does not know) is shown by its number.
std::string EndedText(int result) {
    const std::string failed = "failed " + std::to_string(result);
    const OutcomeRow* row = FindOutcome(result);
    if (!row || row->From == OutcomeSource::Step) return failed;
    switch (row->Class) {
    case OutcomeClass::Done:
    case OutcomeClass::UpToDate:
    case OutcomeClass::NotInCatalogue: return std::string(row->Label) + ", unplug the device";
    case OutcomeClass::Failed: return failed + ": " + row->Label;
    case OutcomeClass::Interrupted: return std::string(row->Label) + ", the device not updated";
    case OutcomeClass::Repeated: break;
    }
    return failed;
}
}  // namespace

Attention AttentionOf(const StationState& s) {
    switch (s.Phase) {
    case StationPhase::WaitingForAdapter: return Attention::Port;
    case StationPhase::Done: return Attention::Unplug;
    case StationPhase::Error:
        // An attempt that found the device up to date also arrives in the Error phase, yet asks
        // only for unplugging. Every other class, NotInCatalogue included, gives Check.
        return OutcomeClassOf(s.Value) == OutcomeClass::UpToDate ? Attention::Unplug : Attention::Check;
    default: return Attention::None;
    }
}

const char* AttentionWord(Attention a) {
    switch (a) {
    case Attention::Unplug: return "UNPLUG";
    case Attention::Check: return "CHECK";
    case Attention::Port: return "PORT";
    case Attention::None: break;
    }
    return "";
}

std::string StateText(const StationState& s) {
    switch (s.Phase) {
    case StationPhase::Starting: return "starting";
    case StationPhase::OpeningAdapter: return "opening the adapter";
    case StationPhase::WaitingForAdapter: return "waiting for the adapter";
    case StationPhase::Searching: return "searching for a device";
    case StationPhase::Identity: return "reading the identity";
    case StationPhase::Programming: {
        char text[32];
        std::snprintf(text, sizeof text, "programming %d %%", int(std::clamp(s.Value, 0, 100)));
        return text;
    }
    case StationPhase::Done: return EndedText(OutcomeCode(AttemptResult::AttemptDone));
    case StationPhase::Error: return EndedText(s.Value);
    case StationPhase::Stopped: return "stopped";
    case StationPhase::ScanWanted: return "scan the unit";
    }
    return "";
}

std::string RowStateText(const StationView& v) {
    const bool unit = v.State.Phase == StationPhase::Identity || v.State.Phase == StationPhase::Programming;
    return v.Draining && unit ? "finishing: " + StateText(v.State) : StateText(v.State);
}

std::string ShownName(const StationView& v) {
    if (v.Label) return Escaped(v.Label);
    if (v.ByAll && v.Serial[0]) return Escaped(v.Serial);
    const char* name = v.Name;
    // The prefix goes only if something follows it, so "/dev/ttyUSB0" becomes "ttyUSB0" but a bare
    // "/dev/" does not become an empty name.
    if (std::strncmp(name, "/dev/", 5) == 0 && name[5]) name += 5;
    return Escaped(name);
}

std::string LogName(const StationView& v) { return Escaped(v.Label ? v.Label : v.Name); }

std::vector<std::string> TotalsRows(const StationView* views, int count, int columns) {
    int total[OutcomeClassCount] = {};
    int restarts = 0;
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < OutcomeClassCount; ++c) total[c] += views[i].Outcomes[c];
        restarts += views[i].Restarts;
    }
    std::vector<std::string> parts;
    auto part = [&](int n, const char* words) { parts.push_back(std::to_string(n) + " " + words); };
    part(total[int(OutcomeClass::Done)], "done");
    part(total[int(OutcomeClass::UpToDate)], "up to date");
    part(total[int(OutcomeClass::NotInCatalogue)], "not in the catalogue");
    part(total[int(OutcomeClass::Failed)], "failed");
    if (total[int(OutcomeClass::Interrupted)]) part(total[int(OutcomeClass::Interrupted)], "interrupted");
    if (restarts) part(restarts, restarts == 1 ? "restart" : "restarts");
    std::vector<std::string> rows;
    std::string row = std::to_string(count) + (count == 1 ? " station: " : " stations: ");
    bool first = true;
    for (const std::string& p : parts) {
        const std::string piece = (first ? "" : ", ") + p;
        if (!first && int(row.size() + piece.size()) > columns - 1) {
            rows.push_back(row + ",");
            row = "  " + p;
        } else {
            row += piece;
        }
        first = false;
    }
    rows.push_back(row);
    if (count > 0 && views[0].Draining) {
        const std::string whole = std::string(DrainingLine) + DrainingHint;
        rows.push_back(int(whole.size()) <= columns - 1 ? whole : DrainingLine);
    }
    for (std::string& r : rows) r = Cut(r, columns);
    return rows;
}

std::vector<std::string> OverviewRows(const StationView* views, int count, int columns, int rows, bool colour) {
    const std::vector<std::string> totals = TotalsRows(views, count, columns);
    const int room = std::max(rows - 1, 1);  // the cursor rests on the row below
    const int totalsHeight = int(totals.size());
    std::vector<std::string> out;
    auto finish = [&]() {
        for (const std::string& t : totals) out.push_back(t);
        if (int(out.size()) > room) out.resize(size_t(room));
        return out;
    };

    int serialWidth = 0;
    for (int i = 0; i < count; ++i)
        if (SerialShown(views[i])) serialWidth = std::max(serialWidth, int(Escaped(views[i].Serial).size()));
    if (serialWidth) serialWidth = std::max(serialWidth, int(std::strlen("ADAPTER")));
    int unitWidth = 0;
    for (int i = 0; i < count; ++i)
        if (views[i].HasScanner) unitWidth = std::max({unitWidth, int(UnitShown(views[i]).size()), int(std::strlen("UNIT"))});

    if (columns >= WideColumns && 1 + count + totalsHeight <= room) {
        const int fixed = MarkWidth + GapWidth + (serialWidth ? serialWidth + GapWidth : 0) +
                          (unitWidth ? unitWidth + GapWidth : 0) + CountsWidth + GapWidth + IdLineWidth + GapWidth +
                          StateTextWidth;
        const Layout l = {NameRoom(views, count, columns, fixed), serialWidth, unitWidth};
        out.push_back(Cut(WideHeader(l), columns));
        for (int i = 0; i < count; ++i)
            out.push_back(Coloured(CutWords(WideRow(views[i], l), columns), AttentionOf(views[i].State), colour));
        return finish();
    }
    const int fixed = MarkWidth + GapWidth + CountsWidth + GapWidth + StateTextWidth;
    const Layout l = {NameRoom(views, count, columns, fixed), 0};
    out.push_back(Cut(ShortHeader(l), columns));
    if (1 + 2 * count + totalsHeight <= room) {
        for (int i = 0; i < count; ++i) {
            out.push_back(Coloured(CutWords(ShortRow(views[i], l), columns), AttentionOf(views[i].State), colour));
            out.push_back(SecondLine(views[i], columns));
        }
        return finish();
    }
    // More stations than rows: one short row each, those that need the
    // technician first; what still does not fit is counted on a row of its own.
    std::vector<int> order;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < count; ++i)
            if ((AttentionOf(views[i].State) != Attention::None) == (pass == 0)) order.push_back(i);
    int shown = room - 1 - totalsHeight;
    if (shown < count) --shown;  // the row that counts the rest
    shown = std::max(shown, 0);
    int attentionLeft = 0;
    for (int k = 0; k < count; ++k) {
        const StationView& v = views[order[size_t(k)]];
        if (k < shown) out.push_back(Coloured(CutWords(ShortRow(v, l), columns), AttentionOf(v.State), colour));
        else if (AttentionOf(v.State) != Attention::None) ++attentionLeft;
    }
    if (shown < count) {
        const int left = count - shown;
        std::string more = std::string(MarkWidth, ' ') + "... " + std::to_string(left) + " more station" +
                           (left == 1 ? "" : "s");
        if (attentionLeft) more += ", " + std::to_string(attentionLeft) + " of them marked";
        out.push_back(Cut(more, columns));
    }
    return finish();
}

std::string SummaryText(const StationView* views, int count, int columns, uint32_t runMs) {
    struct Column {
        const char* Heading;
        OutcomeClass Class;
    };
    // Headings, column widths and cells all come from this table, so a class added or moved here
    // needs no other change in the layout.
    const Column columnsOf[] = {
        {"DONE", OutcomeClass::Done},         {"UP TO DATE", OutcomeClass::UpToDate},
        {"NOT IN CATALOGUE", OutcomeClass::NotInCatalogue}, {"FAILED", OutcomeClass::Failed},
        {"INTERRUPTED", OutcomeClass::Interrupted},
    };
    constexpr char Restarts[] = "RESTARTS";
    int fixed = 0;
    for (const Column& c : columnsOf) fixed += GapWidth + int(std::strlen(c.Heading));
    // The headings and gaps add up to 67, so 80 columns leave 12 for the name.
    fixed += GapWidth + int(sizeof Restarts - 1);
    const int nameWidth = std::max(MinNameWidth, std::min(LongestName(views, count), columns - 1 - fixed));

    auto row = [&](const std::string& name, const int* classes, int restarts) {
        std::string r = Fit(name, nameWidth);
        for (const Column& c : columnsOf) {
            const std::string n = std::to_string(classes[int(c.Class)]);
            // Aligns the number to the right edge of its heading: 7 under "DONE" gets 2 + 4 - 1 =
            // 5 blanks. The min keeps the unsigned subtraction from wrapping when a number is
            // wider than its heading; the gap then still separates it.
            r += std::string(GapWidth + std::strlen(c.Heading) - std::min(n.size(), std::strlen(c.Heading)), ' ') + n;
        }
        const std::string n = std::to_string(restarts);
        r += std::string(GapWidth + sizeof Restarts - 1 - std::min(n.size(), sizeof Restarts - 1), ' ') + n;
        return Cut(r, columns) + "\n";
    };

    const uint32_t seconds = runMs / 1000;
    char head[128];
    // Hours are not folded into days: 3725000 ms is 3725 s and prints as "1:02:05".
    std::snprintf(head, sizeof head, "Summary of %d station%s after %u:%02u:%02u\n", count, count == 1 ? "" : "s",
                  seconds / 3600, seconds / 60 % 60, seconds % 60);
    std::string text = head;
    std::string heading = Pad("STATION", nameWidth);
    for (const Column& c : columnsOf) heading += std::string(Gap) + c.Heading;
    heading += std::string(Gap) + Restarts;
    text += Cut(heading, columns) + "\n";
    int total[OutcomeClassCount] = {};
    int restarts = 0;
    for (int i = 0; i < count; ++i) {
        text += row(ShownName(views[i]), views[i].Outcomes, views[i].Restarts);
        for (int c = 0; c < OutcomeClassCount; ++c) total[c] += views[i].Outcomes[c];
        restarts += views[i].Restarts;
    }
    // For a single station the totals would only repeat its row.
    if (count > 1) text += row("TOTAL", total, restarts);
    return text;
}

std::string LogLine(const StationView& v, const char* text) {
    char row[StatusLineSize * 20];
    VisibleText(text, row, int(sizeof row) - 1);
    // An empty text leaves "name:" without a trailing blank.
    return LogName(v) + (row[0] ? ": " : ":") + row + "\n";
}

std::string AttentionLogLine(const StationView& v) {
    const Attention a = AttentionOf(v.State);
    if (a == Attention::None) return "";
    return std::string("! ") + AttentionWord(a) + " " + LogName(v) + ": " + RowStateText(v) + "\n";
}

std::string StationLogWrite(StationView& v, const char* text, bool replaced) {
    return Prefixed(v, LogPaneWrite(v.Log, text, replaced));
}

std::string StationLogEndOfBatch(StationView& v) { return Prefixed(v, LogEndOfBatch(v.Log)); }

std::string StationLogBlock(StationView& v, const char* caption, const char* text) {
    // What the pane log still holds back is printed first, so that the box's caption does not come
    // before pane text written earlier.
    std::string out = StationLogEndOfBatch(v) + LogLine(v, caption);
    for (const std::string& line : MessageLines(text)) out += LogLine(v, line.empty() ? "" : ("  " + line).c_str());
    return out;
}

// ---- In place ---------------------------------------------------------------------
namespace {
bool InPlace = false;
bool InColour = false;
std::vector<std::string> Shown;  // the rows as drawn; the cursor rests below them
bool Drawn = false;
// The last notices shown above the rows, drawn again after a resize.
std::deque<std::string> Recent;
constexpr size_t RecentNotices = 5;

std::string Joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& r : rows) out += r + "\n";
    return out;
}
}  // namespace

// A notice as rows of the terminal: visible bytes only, whole, wrapped
// between words (a word wider than a row is broken), each row short of the
// last column.
std::vector<std::string> NoticeRows(const std::string& text, int columns) {
    std::vector<char> visible(4 * text.size() + 1);
    VisibleText(text.c_str(), visible.data(), int(visible.size()) - 1);
    const std::string whole = visible.data();
    const size_t width = size_t(std::max(columns - 1, 1));
    std::vector<std::string> rows;
    size_t at = 0;
    while (at < whole.size()) {
        if (whole.size() - at <= width) {
            rows.push_back(whole.substr(at));
            break;
        }
        size_t end = whole.rfind(' ', at + width);
        if (end == std::string::npos || end <= at) end = at + width;  // one word wider than the row
        rows.push_back(whole.substr(at, end - at));
        at = end;
        while (at < whole.size() && whole[at] == ' ') ++at;
    }
    if (rows.empty()) rows.emplace_back();
    return rows;
}

bool ColourWanted() {
    const char* no = std::getenv("NO_COLOR");
    return StdoutIsTerminal() && !(no && no[0]);
}

void StartOverview(bool inPlace, bool colour) {
    InPlace = inPlace;
    InColour = colour;
    Shown.clear();
    Drawn = false;
    Recent.clear();
    if (InPlace) HideCursor();
}

bool OverviewInPlace() { return InPlace; }

// Gathers the whole update in one string and sends it with a single WriteOut. Unless `all` is set,
// only rows that differ from Shown are written again.
void DrawOverview(const StationView* views, int count, bool all) {
    if (!InPlace) return;
    const int rows = TerminalRows();
    const std::vector<std::string> drawn = OverviewRows(views, count, TerminalColumns(), rows, InColour);
    std::string out;
    if (Drawn && !Shown.empty()) {
        // A terminal made smaller keeps fewer of the rows drawn before.
        const int up = std::min(int(Shown.size()), std::max(rows - 1, 1));
        // Terminals commonly take a count of 0 here as 1, so an empty table must skip the move
        // altogether.
        out += "\r\x1b[" + std::to_string(up) + "A";
    }
    // Besides forcing a full drawing when the number of rows changes, this keeps Shown[i] below
    // within its bounds: the rows are compared only when both lists are equally long.
    if (!Drawn || drawn.size() != Shown.size()) all = true;
    for (size_t i = 0; i < drawn.size(); ++i) {
        // The erase after the text removes what a longer earlier row would leave to its right.
        if (all || drawn[i] != Shown[i]) out += "\r" + drawn[i] + "\x1b[K";
        // Sent for unchanged rows as well, since it is what moves the cursor down to the next row
        // and finally below the table.
        out += "\n";
    }
    if (Drawn && drawn.size() < Shown.size()) out += "\x1b[J";  // rows no longer drawn
    // The erase sequence goes out with each rewritten row and nowhere else, as the rows themselves
    // hold only colour sequences. Without it, the string is just cursor movement and is dropped.
    if (!all && out.find("\x1b[K") == std::string::npos) return;  // nothing changed
    Shown = drawn;
    Drawn = true;
    WriteOut(out);
}

void OverviewNotice(const StationView* views, int count, const std::string& text) {
    if (!InPlace) {
        WriteOut(text + "\n");
        return;
    }
    std::string out = "\r";
    if (Drawn && !Shown.empty())
        out += "\x1b[" + std::to_string(std::min(int(Shown.size()), std::max(TerminalRows() - 1, 1))) + "A\x1b[J";
    WriteOut(out + Joined(NoticeRows(text, TerminalColumns())));
    Recent.push_back(text);
    if (Recent.size() > RecentNotices) Recent.pop_front();
    Drawn = false;
    Shown.clear();
    DrawOverview(views, count, true);
}

void OverviewResized(const StationView* views, int count) {
    if (!InPlace) return;
    // Where the terminal put the rows drawn before is its own affair: it may
    // have scrolled them away, wrapped them anew, or brought old ones back
    // from its history. The screen is cleared, and the last notices that fit
    // and the overview drawn again from its top.
    const int rows = TerminalRows(), columns = TerminalColumns();
    const size_t height = OverviewRows(views, count, columns, rows, InColour).size();
    const size_t room = size_t(std::max(rows - 1 - int(height), 0));
    // The newest notices that fit whole, in their order.
    std::string notices;
    size_t used = 0;
    for (size_t i = Recent.size(); i-- > 0;) {
        const std::vector<std::string> rows = NoticeRows(Recent[i], columns);
        if (used + rows.size() > room) break;
        used += rows.size();
        notices = Joined(rows) + notices;
    }
    const std::string out = "\x1b[H\x1b[2J" + notices;
    WriteOut(out);
    Drawn = false;
    Shown.clear();
    DrawOverview(views, count, true);
}

// Leaves the last table on the screen with the cursor below it.
void FinishOverview() { ShowCursor(); }
