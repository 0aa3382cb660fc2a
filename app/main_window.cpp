// The main window: class registration, the window procedure, painting of the
// logo and the status pane, and the one-pixel arrow-key nudge.
#include "app/main_window.h"

#include "app/about_dialog.h"
#include "app/draw_status_pane.h"
#include "resources/resource.h"

HINSTANCE AppInstance = nullptr;
HWND MainWindow = nullptr;
char TitleText[WindowTextSize];
char ClassName[WindowTextSize];

namespace {
// Where the logo goes in the client area, and the copy rectangle; the copy is
// clipped to the bitmap, so the logo keeps its own size.
constexpr int LogoLeft = 300;
constexpr int LogoTop = 5;
constexpr int LogoCopyWidth = 450;
constexpr int LogoCopyHeight = 400;

void OnKeyDown(HWND window, WPARAM key) {
    switch (key) {
    case VK_LEFT: NudgeWindow(window, -1, 0); break;
    case VK_UP: NudgeWindow(window, 0, -1); break;
    case VK_RIGHT: NudgeWindow(window, 1, 0); break;
    case VK_DOWN: NudgeWindow(window, 0, 1); break;
    default: break;
    }
}
}  // namespace

void RegisterMainClass(HINSTANCE instance) {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;  // a resize repaints everything
    wc.lpfnWndProc = MainWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = instance;
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_ZEPRAN));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszMenuName = MAKEINTRESOURCEA(IDC_ZEPRAN);
    wc.lpszClassName = ClassName;
    wc.hIconSm = nullptr;  // the system takes the icon's small image
    RegisterClassExA(&wc);
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_PAINT:
        PaintMainWindow(window);
        return 0;
    case WM_KEYDOWN:
        OnKeyDown(window, wParam);
        return 0;  // no key-down goes on to the default handling
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDM_ABOUT:
            DialogBoxParamA(AppInstance, MAKEINTRESOURCEA(IDD_ABOUTBOX), window, AboutDlgProc, 0);
            return 0;
        case IDM_EXIT:
            DestroyWindow(window);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
        }
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void PaintMainWindow(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    // Loaded and released on every paint.
    HBITMAP logo = LoadBitmapA(AppInstance, MAKEINTRESOURCEA(IDB_LOGO));
    HDC memory = CreateCompatibleDC(dc);
    SelectObject(memory, logo);
    BitBlt(dc, LogoLeft, LogoTop, LogoCopyWidth, LogoCopyHeight, memory, 0, 0, SRCCOPY);
    DeleteDC(memory);
    DeleteObject(logo);
    // After the logo: a long line covers it with its opaque cells.
    DrawStatusPane(dc);
    EndPaint(window, &ps);
}

void NudgeWindow(HWND window, int dx, int dy) {
    RECT r;
    GetWindowRect(window, &r);
    MoveWindow(window, r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top, TRUE);
}
