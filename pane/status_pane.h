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
    bool operator==(const StatusPaneStore&) const = default;
};

// Each write asks the host for a repaint (host/host.h), which it makes once
// there is something to draw the pane on.
void AppendStatusLine(const char* text);
void ReplaceStatusLine(const char* text);
void ClearStatusPane();

// A consistent copy of the whole pane, taken under the guard; the drawing
// pass draws from it. Returns the pane's change count, which goes up with
// every write that changed it.
uint32_t SnapshotStatusPane(StatusPaneStore* copy);

// Called with the pane's guard released after every write, on the writing
// thread, with the context it was set with: the text appended or replaced,
// or null for a clear. Front ends that keep a log, and the simulated
// technician, use it. None by default; null removes it.
using StatusPaneObserver = void (*)(void* context, const char* text, bool replaced);
void SetStatusPaneObserver(StatusPaneObserver observer, void* context);

// Back to program start: empty, no changes counted, no observer; nothing is
// told and no repaint asked for.
void ResetStatusPane();
