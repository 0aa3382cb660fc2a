// The status pane's store and its three writing operations.
#include "pane/status_pane.h"

#include <cstring>
#include <mutex>

#include "host/host.h"
#include "pane/status_pane_state.h"

StatusPaneState Pane;

namespace {
std::mutex PaneGuard;  // each write and each snapshot takes effect as a whole

// Strictly less leaves room for the terminating NUL: 259 characters pass, while a text of 260 is
// dropped whole by the callers, not cut.
bool Fits(const char* text) { return std::strlen(text) < StatusLineSize; }

void AfterWrite(const char* text, bool replaced) {
    if (Pane.Observer) Pane.Observer(Pane.ObserverContext, text, replaced);
    HostRequestRepaint();
}
}  // namespace

void AppendStatusLine(const char* text) {
    if (!Fits(text)) return;
    {
        std::lock_guard<std::mutex> lock(PaneGuard);
        StatusPaneStore& pane = Pane.StatusPane;
        if (pane.Scrolled) {
            for (int i = 1; i < StatusLineCount; ++i)
                std::memcpy(pane.Lines[i - 1], pane.Lines[i], StatusLineSize);
        }
        if (pane.LineCount == StatusLineCount - 1) {
            std::strcpy(pane.Lines[StatusLineCount - 1], text);
            pane.Scrolled = 1;
        } else {
            std::strcpy(pane.Lines[pane.LineCount], text);
            ++pane.LineCount;
        }
        ++Pane.ChangeCount;
    }
    AfterWrite(text, false);
}

void ReplaceStatusLine(const char* text) {
    if (!Fits(text)) return;
    {
        std::lock_guard<std::mutex> lock(PaneGuard);
        std::strcpy(Pane.StatusPane.Lines[Pane.StatusPane.LineCount], text);
        ++Pane.ChangeCount;
    }
    AfterWrite(text, true);
}

void ClearStatusPane() {
    {
        std::lock_guard<std::mutex> lock(PaneGuard);
        Pane.StatusPane = {};
        ++Pane.ChangeCount;
    }
    AfterWrite(nullptr, false);
}

uint32_t SnapshotStatusPane(StatusPaneStore* copy) {
    std::lock_guard<std::mutex> lock(PaneGuard);
    std::memcpy(copy, &Pane.StatusPane, sizeof Pane.StatusPane);
    return Pane.ChangeCount;
}

void SetStatusPaneObserver(StatusPaneObserver observer, void* context) {
    Pane.Observer = observer;
    Pane.ObserverContext = observer ? context : nullptr;
}

void ResetStatusPane() {
    std::lock_guard<std::mutex> lock(PaneGuard);
    Pane = {};
}
