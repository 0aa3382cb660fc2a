// The status pane's store and its three writing operations.
#include "pane/status_pane.h"

#include <cstring>
#include <mutex>

#include "host/host.h"

// Holds the pane's text and changes it under one mutex, counting each change so that a snapshot's
// reader can tell whether anything is new. A write first alters the store, then releases the
// guard, and only then calls the observer and, if there is a main window, asks for a repaint.
StatusPaneStore StatusPane = {};

namespace {
std::mutex PaneGuard;  // each write and each snapshot takes effect as a whole
uint32_t PaneChanges = 0;
StatusPaneObserver Observer = nullptr;

// Strictly less leaves room for the terminating NUL: 259 characters pass, while a text of 260 is
// dropped whole by the callers, not cut.
bool Fits(const char* text) { return std::strlen(text) < StatusLineSize; }

void AfterWrite(const char* text, bool replaced) {
    // Runs without the guard, since the mutex is not recursive and an observer may take a
    // snapshot.
    if (Observer) Observer(text, replaced);
    if (MainWindow) HostRequestRepaint();
}
}  // namespace

void AppendStatusLine(const char* text) {
    if (!Fits(text)) return;
    {
        std::lock_guard<std::mutex> lock(PaneGuard);
        if (StatusPane.Scrolled) {
            for (int i = 1; i < StatusLineCount; ++i)
                std::memcpy(StatusPane.Lines[i - 1], StatusPane.Lines[i], StatusLineSize);
        }
        if (StatusPane.LineCount == StatusLineCount - 1) {
            std::strcpy(StatusPane.Lines[StatusLineCount - 1], text);
            StatusPane.Scrolled = 1;
        } else {
            std::strcpy(StatusPane.Lines[StatusPane.LineCount], text);
            ++StatusPane.LineCount;
        }
        ++PaneChanges;
    }
    AfterWrite(text, false);
}

void ReplaceStatusLine(const char* text) {
    if (!Fits(text)) return;
    {
        std::lock_guard<std::mutex> lock(PaneGuard);
        // LineCount stays put, so the next replacement overwrites this same line.
        std::strcpy(StatusPane.Lines[StatusPane.LineCount], text);
        ++PaneChanges;
    }
    AfterWrite(text, true);
}

void ClearStatusPane() {
    {
        std::lock_guard<std::mutex> lock(PaneGuard);
        std::memset(StatusPane.Lines, 0, sizeof StatusPane.Lines);
        StatusPane.LineCount = 0;
        StatusPane.Scrolled = 0;
        ++PaneChanges;
    }
    if (Observer) Observer(nullptr, false);
    if (MainWindow) HostRequestRepaint();
}

uint32_t SnapshotStatusPane(StatusPaneStore* copy) {
    std::lock_guard<std::mutex> lock(PaneGuard);
    std::memcpy(copy, &StatusPane, sizeof StatusPane);
    return PaneChanges;
}

void SetStatusPaneObserver(StatusPaneObserver observer) { Observer = observer; }
