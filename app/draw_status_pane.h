// Drawing the status pane into the main window's paint.
#pragma once
#include <windows.h>

// Draws the non-empty lines of a snapshot of the pane at x 5, y 10 + 18 per
// line, with the context's defaults (system font, black on opaque white).
void DrawStatusPane(HDC dc);
