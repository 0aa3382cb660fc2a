// The entry point: the main window, the worker thread and the message loop.
#include <windows.h>

#include "app/main_window.h"
#include "pane/status_pane.h"
#include "control/worker.h"
#include "driver/driver.h"
#include "host/host.h"
#include "platform/windows/d2xx_dll.h"
#include "platform/windows/host_win32.h"
#include "resources/resource.h"

namespace {
// The worker's thread procedure in the form CreateThread takes.
DWORD WINAPI WorkerThread(LPVOID parameter) { return UpdateWorker(parameter); }

HWND MainWindowHandle() { return static_cast<HWND>(MainWindow); }
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    InstallHost(Win32Host());
    InstallDriver(D2xxDllBackend());

    LoadStringA(instance, IDS_APP_TITLE, TitleText, WindowTextSize);
    LoadStringA(instance, IDC_ZEPRAN, ClassName, WindowTextSize);
    RegisterMainClass(instance);
    ClearStatusPane();  // no window yet, so no repaint request
    AppInstance = instance;

    MainWindow = CreateWindowExA(0, ClassName, TitleText, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                 MainWindowWidth, MainWindowHeight, nullptr, nullptr, instance,
                                 nullptr);
    if (!MainWindow) return 0;
    ShowWindow(MainWindowHandle(), showCommand);
    UpdateWindow(MainWindowHandle());

    HACCEL accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDC_ZEPRAN));
    // The worker's parameter is not used; 1 says who started it.
    HANDLE worker = CreateThread(nullptr, 0, WorkerThread, reinterpret_cast<LPVOID>(1), 0, nullptr);
    if (!worker) {
        MessageBoxA(MainWindowHandle(), "CreateThread Error !", "Error", MB_ICONERROR);
        return 1;
    }
    CloseHandle(worker);  // the thread runs on; it ends with the process

    MSG msg = {};
    // GetMessageA gives -1 on failure; that must end the loop, not spin it.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!TranslateAcceleratorA(msg.hwnd, accelerators, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return static_cast<int>(msg.wParam);
}
