// The host services on Windows, with Win32.
#pragma once
#include <windows.h>

#include "host/host.h"

// What the Win32 host serves: the main window, null until the front end has
// created it (no repaint is requested before, and the boxes have no owner),
// and the command that closes it when the program is to end. Owned by the
// front end, which installs the services with it as their context:
// InstallHost(Win32Host(), &window).
struct Win32HostWindow {
    const HWND* Window;  // where the front end keeps its main window's handle
    WPARAM ExitCommand;  // posted to it as WM_COMMAND to end the program
};

const HostServices* Win32Host();
