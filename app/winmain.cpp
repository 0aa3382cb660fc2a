// The entry point: the command line, the main window, the worker thread and
// the message loop. Without options the program is the window as it always
// was; the options of a production line add the record and the choice of
// the adapter.
#include <windows.h>

#include <cstdlib>  // __argc, __argv

#include "app/main_window.h"
#include "app/window_options.h"
#include "app/window_record.h"
#include "pane/status_pane.h"
#include "control/worker.h"
#include "driver/driver.h"
#include "platform/windows/d2xx_dll.h"
#include "platform/windows/host_win32.h"
#include "resources/resource.h"

namespace {
WindowOptions Options;
// The state the seams and the record run on, for the program's whole run.
D2xxDll Dll;
Win32HostWindow HostWindow = {.Window = &MainWindow, .ExitCommand = IDM_EXIT};
WindowRecord Record;

// The worker loop in the form CreateThread takes; the parameter says who
// started it and is not used.
DWORD WINAPI WorkerThread(LPVOID) { return Options.RecordPath ? RecordedWorker(&Record) : UpdateWorker(); }

// A GUI program has no console: its command line is answered in boxes.
constexpr const char* OptionsCaption = "zepran.exe";
constexpr int WrongArgumentStatus = 2;
constexpr int RecordFailedStatus = 1;
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    // The arguments as the C runtime split them (quotes honoured).
    char problem[RecordProblemSize > OptionProblemSize ? RecordProblemSize : OptionProblemSize];
    switch (ReadWindowOptions(__argc, __argv, &Options, problem)) {
    case OptionsVerdict::Help:
        MessageBoxA(nullptr, WindowHelpText, OptionsCaption, MB_ICONINFORMATION);
        return 0;
    case OptionsVerdict::Wrong:
        MessageBoxA(nullptr, problem, OptionsCaption, MB_ICONERROR);
        return WrongArgumentStatus;
    case OptionsVerdict::Run:
        break;
    }

    InstallHost(Win32Host(), &HostWindow);
    InstallDriver(D2xxDllBackend(), &Dll);
    if (Options.AdapterSerial) ChooseAdapterBySerial(&Dll, Options.AdapterSerial);

    LoadStringA(instance, IDS_APP_TITLE, TitleText, WindowTextSize);
    LoadStringA(instance, IDC_ZEPRAN, ClassName, WindowTextSize);
    RegisterMainClass(instance);
    ClearStatusPane();  // no window yet: the host asks for no repaint
    AppInstance = instance;

    MainWindow = CreateWindowExA(0, ClassName, TitleText, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                 MainWindowWidth, MainWindowHeight, nullptr, nullptr, instance,
                                 nullptr);
    if (!MainWindow) return 0;
    ShowWindow(MainWindow, showCommand);
    UpdateWindow(MainWindow);
    // Before anything is programmed: a record that cannot be written.
    if (Options.RecordPath && !StartWindowRecord(&Record, Options, problem)) {
        MessageBoxA(MainWindow, problem, RecordProblemCaption, MB_ICONERROR);
        return RecordFailedStatus;
    }

    HACCEL accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDC_ZEPRAN));
    // The worker's parameter is not used; 1 says who started it.
    HANDLE worker = CreateThread(nullptr, 0, WorkerThread, reinterpret_cast<LPVOID>(1), 0, nullptr);
    if (!worker) {
        MessageBoxA(MainWindow, "CreateThread Error !", "Error", MB_ICONERROR);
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
    const int code = static_cast<int>(msg.wParam);
    if (!Options.RecordPath) return code;
    // The window is gone: an attempt under way is recorded as interrupted.
    const int status = FinishWindowRecord(&Record, code, problem);
    if (problem[0]) MessageBoxA(nullptr, problem, RecordProblemCaption, MB_ICONERROR);
    return status;
}
