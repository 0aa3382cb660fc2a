// The pane drawn in place with cursor movement (one write per change, only
// the rows that changed, no clearing of the screen), or written as a log.
#include "cli/terminal/display.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/terminal/pane_log.h"
#include "cli/terminal/terminal.h"

namespace {
constexpr char QuestionChoices[] = " [y/N] ";

bool InPlace = false;

// ---- In place ------------------------------------------------------------------
// The rows as shown; the cursor rests at the start of the row below them
// (or behind the question, which stands on that row).
char Shown[StatusLineCount][StatusLineSize];
bool RegionDrawn = false;
bool QuestionOpen = false;
std::string QuestionText;
StatusPaneStore LastPane = {};

void DrawPane(const StatusPaneStore& pane, bool all) {
    const int columns = TerminalColumns();
    std::string out;
    if (QuestionOpen) out += "\r";
    if (RegionDrawn) {
        out += "\x1b[" + std::to_string(StatusLineCount) + "A";
    } else {
        all = true;
    }
    for (int i = 0; i < StatusLineCount; ++i) {
        char row[StatusLineSize];
        VisibleText(pane.Lines[i], row, columns - 1);
        if (all || std::strcmp(row, Shown[i]) != 0) {
            out += "\r";
            out += row;
            out += "\x1b[K";
            std::strcpy(Shown[i], row);
        }
        out += "\n";
    }
    if (QuestionOpen) out += QuestionText + "\x1b[K";
    RegionDrawn = true;
    WriteOut(out);
}

// ---- Log -------------------------------------------------------------------------
PaneLog Log;

void PrintLine(const std::string& text) {
    char row[StatusLineSize];
    VisibleText(text.c_str(), row, StatusLineSize - 1);
    WriteOut(std::string(row) + "\n");
}

void PrintLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) PrintLine(line);
}

// The block's lines: its caption, then the text's lines indented (an empty
// one stays empty), then an empty line.
std::string BlockLines(const char* caption, const char* text, const char* lineEnd) {
    std::string out = std::string(caption) + lineEnd;
    for (const std::string& line : MessageLines(text)) {
        char row[StatusLineSize * 20];
        VisibleText(line.c_str(), row, int(sizeof row) - 1);
        out += row[0] ? std::string("  ") + row : std::string();
        out += lineEnd;
    }
    return out + lineEnd;
}
}  // namespace

void VisibleText(const char* text, char* out, int columns) {
    int n = 0;
    for (const char* p = text; *p && n < columns; ++p, ++n) {
        const unsigned char c = static_cast<unsigned char>(*p);
        out[n] = c < 0x20 ? ' ' : c >= 0x7F ? '?' : char(c);
    }
    out[n] = '\0';
}

void StartDisplay(bool inPlace) {
    InPlace = inPlace;
    if (InPlace) HideCursor();
}

bool DisplayInPlace() { return InPlace; }

void DisplayPane(const StatusPaneStore& pane) {
    // After an answered question the next pane starts below the old one, but
    // only once there is something new to show.
    const bool changed = std::memcmp(pane.Lines, LastPane.Lines, sizeof pane.Lines) != 0;
    LastPane = pane;
    if (InPlace && (RegionDrawn || changed)) DrawPane(pane, false);
}

void DisplayPaneWrite(const char* text, bool replaced) {
    if (!InPlace) PrintLines(LogPaneWrite(Log, text, replaced));
}

void DisplayEndOfBatch() {
    if (!InPlace) PrintLines(LogEndOfBatch(Log));
}

void DisplayBlock(const char* caption, const char* text) {
    if (!InPlace) {
        PrintLines(LogEndOfBatch(Log));
        WriteOut(BlockLines(caption, text, "\n"));
        return;
    }
    // The block goes above the pane, into the terminal's history; the pane
    // is drawn anew below it.
    std::string out = "\r";
    if (RegionDrawn) out += "\x1b[" + std::to_string(StatusLineCount) + "A\x1b[J";
    out += BlockLines(caption, text, "\n");
    WriteOut(out);
    RegionDrawn = false;
    DrawPane(LastPane, true);
}

void DisplayQuestion(const char* text) {
    QuestionText = std::string(text) + QuestionChoices;
    if (!InPlace) {
        PrintLines(LogEndOfBatch(Log));
        WriteOut(QuestionText);
        // A log on stdout: the person at the keyboard still sees the question.
        if (StdinIsTerminal() && isatty(2)) WriteErr(QuestionText);
        return;
    }
    if (!RegionDrawn) DrawPane(LastPane, true);
    QuestionOpen = true;
    WriteOut("\r" + QuestionText + "\x1b[K");
    ShowCursor();
}

void DisplayAnswer(bool yes) {
    const std::string answer = yes ? "Yes\n" : "No\n";
    WriteOut(answer);
    if (!InPlace) {
        if (StdinIsTerminal() && isatty(2)) WriteErr(answer);
        return;
    }
    // The answered report stays on the screen; the next pane starts below it.
    QuestionOpen = false;
    RegionDrawn = false;
    HideCursor();
}

void DisplayQuestionAbandoned() {
    WriteOut("\n");
    if (!InPlace && StdinIsTerminal() && isatty(2)) WriteErr("\n");
    QuestionOpen = false;
    RegionDrawn = false;
}

void DisplayRedrawAll() {
    if (InPlace && RegionDrawn) DrawPane(LastPane, true);
}

void FinishDisplay() {
    if (!InPlace) PrintLines(LogEndOfBatch(Log));
    if (InPlace && QuestionOpen) DisplayQuestionAbandoned();
    ShowCursor();
}
