// The ten-line status pane: the program's running report, written by the
// worker thread and drawn by the window thread from a snapshot taken under
// the pane's guard.
#pragma once
#include <cstdint>

constexpr int StatusLineCount = 10;
constexpr int StatusLineSize = 260;  // a line holds at most 259 characters

struct StatusPaneStore {
    char Lines[StatusLineCount][StatusLineSize];
    int32_t LineCount;  // index of the current line, 0..9
    uint32_t Scrolled;  // 1 once an append has written the bottom line
};

// The pane itself. Read it only through SnapshotStatusPane while another
// thread may write.
extern StatusPaneStore StatusPane;

void AppendStatusLine(const char* text);
void ReplaceStatusLine(const char* text);
void ClearStatusPane();

// A consistent copy of the whole pane, taken under the guard; the drawing
// pass draws from it. Returns the pane's change count, which goes up with
// every write that changed it.
uint32_t SnapshotStatusPane(StatusPaneStore* copy);

// Called with the pane's guard released after every write, on the writing
// thread: the text appended or replaced, or null for a clear. Front ends that
// keep a log, and the simulated technician, use it. Null by default.
using StatusPaneObserver = void (*)(const char* text, bool replaced);
void SetStatusPaneObserver(StatusPaneObserver observer);
