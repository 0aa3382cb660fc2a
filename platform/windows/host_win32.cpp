// The host seam with Win32: the tick count, sleeping, the repaint request,
// the boxes owned by the main window, the program's end through the window's
// exit command, and the COM port probe.
#include "platform/windows/host_win32.h"

#include <cstdio>

namespace {
constexpr size_t PortNameSize = 32;

const Win32HostWindow& Of(void* context) { return *static_cast<const Win32HostWindow*>(context); }
HWND Owner(void* context) { return *Of(context).Window; }

uint32_t TickCount(void*) { return GetTickCount(); }
void SleepMs(void*, uint32_t ms) { Sleep(ms); }

// The whole client area, erased before the next paint; never waits for it.
// Before the window exists there is nothing to repaint (and a null window
// would stand for every window).
void RequestRepaint(void* context) {
    if (HWND window = Owner(context)) InvalidateRect(window, nullptr, TRUE);
}

int AskYesNo(void* context, const char* text, const char* caption) {
    return MessageBoxA(Owner(context), text, caption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
}

void ShowError(void* context, const char* text, const char* caption) {
    MessageBoxA(Owner(context), text, caption, MB_ICONERROR);
}

void EndProgram(void* context) { PostMessageA(Owner(context), WM_COMMAND, Of(context).ExitCommand, 0); }

// Opens "\\.\COMn" exclusively and closes it again at once.
bool ProbeSerialPort(void*, unsigned n) {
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
    .EndProgram = EndProgram,
    .ProbeSerialPort = ProbeSerialPort,
};
}  // namespace

const HostServices* Win32Host() { return &Services; }
