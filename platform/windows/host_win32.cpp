// The host seam with Win32: the tick count, sleeping, the repaint request,
// the boxes owned by the main window, the Exit command and the COM port probe.
#include "platform/windows/host_win32.h"

#include <windows.h>

#include <cstdio>

namespace {
constexpr WPARAM ExitCommandId = 105;
constexpr size_t PortNameSize = 32;

HWND Owner() { return static_cast<HWND>(MainWindow); }

uint32_t TickCount() { return GetTickCount(); }
void SleepMs(uint32_t ms) { Sleep(ms); }

// The whole client area, erased before the next paint; never waits for it.
void RequestRepaint() { InvalidateRect(Owner(), nullptr, TRUE); }

int AskYesNo(const char* text, const char* caption) {
    return MessageBoxA(Owner(), text, caption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
}

void ShowError(const char* text, const char* caption) {
    MessageBoxA(Owner(), text, caption, MB_ICONERROR);
}

void PostExitCommand() { PostMessageA(Owner(), WM_COMMAND, ExitCommandId, 0); }

// Opens "\\.\COMn" exclusively and closes it again at once.
bool ProbeSerialPort(unsigned n) {
    char name[PortNameSize];
    std::snprintf(name, sizeof name, "\\\\.\\COM%u", n);
    HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (port == INVALID_HANDLE_VALUE) return false;
    CloseHandle(port);
    return true;
}

const HostServices Services = {
    .TickCount = TickCount,
    .SleepMs = SleepMs,
    .RequestRepaint = RequestRepaint,
    .AskYesNo = AskYesNo,
    .ShowError = ShowError,
    .PostExitCommand = PostExitCommand,
    .ProbeSerialPort = ProbeSerialPort,
};
}  // namespace

const HostServices* Win32Host() { return &Services; }
