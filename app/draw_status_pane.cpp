// The status pane's drawing pass, from a copy taken under the pane's guard so
// that a line is never drawn half-written.
#include "app/draw_status_pane.h"

#include <cstring>

#include "pane/status_pane.h"

namespace {
constexpr int PaneLeft = 5;
constexpr int PaneTop = 10;
constexpr int PaneRowStep = 18;  // pixels, whatever the font
}  // namespace

void DrawStatusPane(HDC dc) {
    StatusPaneStore copy;
    SnapshotStatusPane(&copy);
    for (int i = 0; i < StatusLineCount; ++i) {
        const char* line = copy.Lines[i];
        const size_t length = strnlen(line, StatusLineSize);
        if (length == 0) continue;  // an empty line keeps its row
        TextOutA(dc, PaneLeft, PaneTop + PaneRowStep * i, line, static_cast<int>(length));
    }
}
