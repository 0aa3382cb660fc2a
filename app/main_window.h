// The main window: its class, window procedure, painting and keyboard nudge,
// and the process-wide values the entry point sets up for it.
#pragma once
#include <windows.h>

// The instance given to the entry point; set once before the worker starts.
extern HINSTANCE AppInstance;
// The main window: null until the entry point has created it, then
// unchanged. The Win32 host repaints it, owns every message box by it and
// ends the program by posting it the Exit command (IDM_EXIT); it requests no
// repaint before the window exists.
extern HWND MainWindow;
// The title (string 103) and the class name (string 109).
constexpr int WindowTextSize = 100;
extern char TitleText[WindowTextSize];
extern char ClassName[WindowTextSize];

// The main window's outer size in pixels.
constexpr int MainWindowWidth = 500;
constexpr int MainWindowHeight = 250;

void RegisterMainClass(HINSTANCE instance);
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PaintMainWindow(HWND window);
// Moves the window by dx pixels right and dy pixels down, keeping its size.
void NudgeWindow(HWND window, int dx, int dy);
