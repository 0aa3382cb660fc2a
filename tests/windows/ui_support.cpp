// The UI driver's means: reporting, files, the stand-in's log, starting and
// finding the program's windows, screen captures compared with text drawn
// here, screenshots and real keyboard and mouse input.
#include "tests/windows/ui_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/standin/scenarios.h"

namespace ui {

// ---- Reporting -------------------------------------------------------------
int Failures = 0;

// Takes printf arguments and adds the newline itself. The flush puts each line out at once, so it
// is not lost in the buffer if the driver is killed later.
void Note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

// Spells CR and LF as two-character escapes so that a reported string stays on one line.
// Backslashes already in the text pass through unchanged, so the result is for reading, not for
// converting back.
std::string Visible(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// ---- Paths and files ---------------------------------------------------------
Paths P;

// Wine's drive Z: stands for the Unix root by default, so "/tmp/a" becomes "Z:\tmp\a". The path
// has to be absolute.
std::string Win(const std::string& unixPath) {
    std::string w = "Z:" + unixPath;
    for (char& c : w)
        if (c == '/') c = '\\';
    return w;
}

bool CopyInto(const std::string& from, const std::string& toDir, const char* name) {
    const std::string to = Win(toDir) + "\\" + name;
    // FALSE lets the copy overwrite a file of that name left by an earlier run.
    return CopyFileA(Win(from).c_str(), to.c_str(), FALSE) != 0;
}

void MakeDir(const std::string& unixPath) {
    std::string partial;
    // Creates every parent in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 steps over the
    // leading slash. Results are ignored because a directory that already exists also makes the
    // call fail.
    for (size_t i = 1; i <= unixPath.size(); ++i) {
        if (i == unixPath.size() || unixPath[i] == '/') {
            partial = unixPath.substr(0, i);
            CreateDirectoryA(Win(partial).c_str(), nullptr);
        }
    }
}

std::string ReadFile(const std::string& unixPath) {
    std::string text;
    // Binary mode keeps CR characters and the exact byte count. A file that cannot be opened gives
    // the same empty string as an empty file.
    FILE* f = std::fopen(Win(unixPath).c_str(), "rb");
    if (!f) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

bool FileExists(const std::string& unixPath) {
    // True for directories as well as files.
    return GetFileAttributesA(Win(unixPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ---- The stand-in's log ------------------------------------------------------
std::string LogPath(const std::string& name) { return P.Work + "/" + name + ".log"; }

std::vector<LogEntry> ReadLog(const std::string& path) {
    std::vector<LogEntry> entries;
    const std::string text = ReadFile(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // a line still being written
        char event[64] = {};
        unsigned long ms = 0;
        // Stays -1 when the line carries no value, which is how callers tell such an event apart.
        long value = -1;
        // One line at a time: an event without a value must not take the next line's time.
        const std::string line = text.substr(start, end - start);
        // Time and event name are required, the value is optional: "120 size 300" gives {size,
        // 300, 120} and "120 size" gives {size, -1, 120}. Lines with fewer fields are skipped. The
        // width 63 leaves room for the terminating zero in event.
        if (std::sscanf(line.c_str(), "%lu %63s %ld", &ms, event, &value) >= 2)
            entries.push_back({event, value, ms});
        start = end + 1;
    }
    return entries;
}

// Counts only entries at indexes below `before`, so a result of FirstEvent can be passed to count
// what came ahead of that event. SIZE_MAX, its answer for an absent event, makes this count the
// whole log.
int CountEvents(const std::vector<LogEntry>& log, const char* event, size_t before) {
    int n = 0;
    for (size_t i = 0; i < log.size() && i < before; ++i)
        if (log[i].Event == event) ++n;
    return n;
}

size_t FirstEvent(const std::vector<LogEntry>& log, const char* event) {
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].Event == event) return i;
    return SIZE_MAX;
}

// Waits until the log holds `count` entries of `event` (with at least `value`).
bool WaitForEvent(const char* event, int count, DWORD timeoutMs, long value, const std::string& path) {
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps. The do loop
    // checks once even with a timeout of 0.
    const DWORD start = GetTickCount();
    do {
        // The log is read again from its beginning on each round, so the count starts afresh
        // instead of adding up. Entries without a value hold -1 and pass only if `value` is -1 or
        // less.
        int n = 0;
        for (const LogEntry& e : ReadLog(path))
            if (e.Event == event && e.Value >= value) ++n;
        if (n >= count) return true;
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    return false;
}

// ---- The program under test ----------------------------------------------------
namespace {
// Carries the search into the EnumWindows callback and its result back. A null Caption accepts any
// title, and Found stays null if nothing matches.
struct FindArgs {
    DWORD ProcessId;
    const char* ClassName;
    const char* Caption;
    HWND Found;
};

BOOL CALLBACK FindTopLevel(HWND w, LPARAM lp) {
    FindArgs* a = reinterpret_cast<FindArgs*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    // Returning TRUE continues the enumeration. A hidden window is treated as absent, so WaitGone
    // also succeeds when a dialog is merely hidden.
    if (pid != a->ProcessId || !IsWindowVisible(w)) return TRUE;
    char text[256] = {};
    GetClassNameA(w, text, sizeof text);
    if (std::strcmp(text, a->ClassName) != 0) return TRUE;
    if (a->Caption) {
        GetWindowTextA(w, text, sizeof text);
        if (std::strcmp(text, a->Caption) != 0) return TRUE;
    }
    a->Found = w;
    // FALSE ends the enumeration, so the first match is the one kept.
    return FALSE;
}
}  // namespace

HWND FindWindowOf(const Program& p, const char* className, const char* caption) {
    FindArgs a = {p.Process.dwProcessId, className, caption, nullptr};
    EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&a));
    return a.Found;
}

HWND WaitForWindow(const Program& p, const char* className, const char* caption,
                   DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    do {
        if (HWND w = FindWindowOf(p, className, caption)) return w;
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

// Also succeeds at once if the window has never appeared, so wait for it to open before waiting
// for it to go.
bool WaitGone(const Program& p, const char* className, const char* caption, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    do {
        if (!FindWindowOf(p, className, caption)) return true;
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    return false;
}

// Starts the program in `cwd` with the stand-in's scenario and log set.
bool Launch(Program& p, const std::string& exeDir, const std::string& cwd, const char* scenario,
            const Launching& how) {
    // These are set in the driver's own environment, which the child inherits because
    // CreateProcessA gets a null environment below. They must therefore be set before it is
    // started.
    SetEnvironmentVariableA(standin::ScenarioVariable, scenario);
    SetEnvironmentVariableA(standin::LogVariable, Win(how.Log).c_str());
    const std::string exe = Win(exeDir) + "\\zepran.exe";
    // The quotes keep a path with spaces together as the first argument. Extra arguments are
    // appended as they are, so the caller quotes them where needed.
    std::string commandLine = "\"" + exe + "\"";
    if (!how.Arguments.empty()) commandLine += " " + how.Arguments;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    if (!CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        Win(cwd).c_str(), &si, &p.Process)) {
        ++Failures;
        Note("FAILED: cannot start %s: error %lu", exe.c_str(), GetLastError());
        return false;
    }
    return true;
}

// Launches the program and waits for its main window.
bool Start(Program& p, const std::string& exeDir, const std::string& cwd, const char* scenario,
           const Launching& how) {
    if (!Launch(p, exeDir, cwd, scenario, how)) return false;
    // Any caption will do here. If the window does not appear in 15 seconds the process is left as
    // it is with its handles open, and Stop is still needed.
    p.Main = WaitForWindow(p, "ZEPRAN", nullptr, 15000);
    if (!p.Main) {
        ++Failures;
        Note("FAILED: no main window of class ZEPRAN appeared");
    }
    return p.Main != nullptr;
}

// The exit code, or -1 when the program is still running after timeoutMs.
long WaitExit(Program& p, DWORD timeoutMs) {
    // The handle stays open, so this can be called again after a timeout and Stop must still
    // follow.
    if (WaitForSingleObject(p.Process.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(p.Process.hProcess, &code);
    return long(code);
}

bool Running(Program& p) { return WaitForSingleObject(p.Process.hProcess, 0) == WAIT_TIMEOUT; }

// Ends the program if it still runs and releases its handles. Without a process it does nothing.
void Stop(Program& p) {
    if (!p.Process.hProcess) return;
    if (Running(p)) {
        TerminateProcess(p.Process.hProcess, 99);
        // TerminateProcess only starts the termination, so this waits for the process to be really
        // gone.
        WaitForSingleObject(p.Process.hProcess, 5000);
    }
    CloseHandle(p.Process.hThread);
    CloseHandle(p.Process.hProcess);
    // Clearing the handles makes a second Stop return early instead of closing them twice.
    p.Process = {};
}

// ---- Screen ---------------------------------------------------------------------
// The whole screen into SHOT_DIR/name.png. A Unix program started from here
// is not waited for by its handle, so it writes under another name and
// renames the file when done.
void Screenshot(const char* name) {
    MakeDir(P.Shots);
    const std::string final = P.Shots + "/" + name + ".png";
    // Lies in the same directory as the final file, so that mv is a plain rename and the final
    // name never shows a half-written picture. It keeps the .png ending, from which import takes
    // the format.
    const std::string partial = P.Shots + "/." + name + ".part.png";
    // An older shot of the same name would end the wait below at once.
    DeleteFileA(Win(final).c_str());
    // Double quotes hold the script together as one argument of sh, single quotes hold each path
    // together inside it. Neither kind may occur in the paths.
    std::string command = "/bin/sh -c \"import -window root '" + partial + "' && mv '" + partial +
                          "' '" + final + "'\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        Note("screenshot %s not taken: error %lu", name, GetLastError());
        return;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Gives up after 20 seconds. A missing screenshot is only noted and does not count in
    // Failures.
    const DWORD start = GetTickCount();
    while (!FileExists(final) && GetTickCount() - start < 20000) Sleep(50);
    if (FileExists(final)) Note("screenshot %s", final.c_str());
    else Note("screenshot %s not written", final.c_str());
}

Canvas::Canvas(int w, int h) : Width(w), Height(h) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height makes the bitmap top-down, so Bits starts with the top row. With 32 bits
    // per pixel the rows have no padding, and Take can copy Width * Height values in one piece.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    Dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    void* bits = nullptr;
    Section = CreateDIBSection(Dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    Bits = static_cast<uint32_t*>(bits);
    // The DC's original bitmap is kept because it has to be selected back before Section can be
    // deleted.
    Old = SelectObject(Dc, Section);
}

Canvas::~Canvas() {
    SelectObject(Dc, Old);
    DeleteObject(Section);
    DeleteDC(Dc);
}

Picture Canvas::Take() {
    // GDI may batch drawing calls, so they must be finished before the pixels are read directly.
    GdiFlush();
    Picture p;
    p.Width = Width;
    p.Height = Height;
    p.Pixels.assign(Bits, Bits + size_t(Width) * Height);
    return p;
}

// The main window's client area as it is on the screen.
Picture CaptureClient(HWND w) {
    RECT r;
    GetClientRect(w, &r);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    Canvas canvas(r.right, r.bottom);
    HDC dc = GetDC(w);
    BitBlt(canvas.Dc, 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
    ReleaseDC(w, dc);
    return canvas.Take();
}

// A COLORREF holds red in the low byte, a canvas pixel holds blue there, so the bytes are swapped:
// RGB(255, 240, 225) is the COLORREF 0x00E1F0FF and comes back as 0x00FFF0E1.
uint32_t WindowColour() {
    const COLORREF c = GetSysColor(COLOR_WINDOW);
    return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// Status pane rows as the window draws them: system font, black on white,
// at x 5, y 10 + 18 per row. Only the part left of the logo is compared.
namespace {
constexpr int PaneLeft = 5, PaneTop = 10, PaneRowStep = 18, PaneCompareWidth = 300;
constexpr int PaneRows = 10;

// A new memory DC has the system font selected, the same one RowMatches draws with. The canvas
// size plays no part in the measurement.
int SystemFontHeight() {
    Canvas c(8, 8);
    TEXTMETRICA tm;
    GetTextMetricsA(c.Dc, &tm);
    return tm.tmHeight;
}
}  // namespace

// What row `row` looks like with `text` in it, in a picture the size of the
// client area (white where the row is empty).
bool RowMatches(const Picture& shot, int row, const std::string& text) {
    const int height = SystemFontHeight();
    const int top = PaneTop + PaneRowStep * row;
    // A row that is not wholly inside the capture counts as no match. Row 9 starts at 10 + 18 * 9
    // = 172.
    if (top + height > shot.Height) return false;
    // The canvas begins at the client area's origin, so the same x and y address both pictures.
    Canvas c(PaneCompareWidth, top + height);
    RECT all = {0, 0, PaneCompareWidth, top + height};
    HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
    FillRect(c.Dc, &all, brush);
    DeleteObject(brush);
    // With empty text only the background remains, so the row matches when it is blank.
    if (!text.empty()) TextOutA(c.Dc, PaneLeft, top, text.c_str(), int(text.size()));
    const Picture expected = c.Take();
    // Only this row's band is compared, and every pixel must be equal. Further text after `text`
    // within the compared width is therefore a mismatch.
    for (int y = top; y < top + height; ++y)
        for (int x = 0; x < PaneCompareWidth && x < shot.Width; ++x)
            if (expected.At(x, y) != shot.At(x, y)) return false;
    return true;
}

// The row that shows `text`, or -1.
int FindRow(const Picture& shot, const std::string& text) {
    // The topmost match wins, so empty text finds the first blank row.
    for (int row = 0; row < PaneRows; ++row)
        if (RowMatches(shot, row, text)) return row;
    return -1;
}

// Waits until the pane shows `text` in `row` (any row for -1); the row or -1.
int WaitForRow(HWND w, int row, const std::string& text, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    do {
        // Each round takes a new capture, since the pane may have been redrawn meanwhile.
        const Picture shot = CaptureClient(w);
        if (row < 0) {
            const int found = FindRow(shot, text);
            if (found >= 0) return found;
        } else if (RowMatches(shot, row, text)) {
            return row;
        }
        Sleep(100);
    } while (GetTickCount() - start < timeoutMs);
    return -1;
}

// ---- Input ----------------------------------------------------------------------
void Keys(std::initializer_list<std::pair<WORD, bool>> strokes) {
    std::vector<INPUT> inputs;
    for (const auto& [vk, down] : strokes) {
        INPUT in = {};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = vk;
        in.ki.wScan = WORD(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
        in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
        inputs.push_back(in);
    }
    // One call for the whole sequence keeps other input from falling between the strokes.
    SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
    // Gives the program time to handle the keys before the caller looks at the result.
    Sleep(300);
}
void Press(WORD vk) { Keys({{vk, true}, {vk, false}}); }
// Modifiers go down before the key and come up after it. Each one must be released, or it would
// stay held for the input that follows.
void PressWithAlt(WORD vk, bool shift) {
    if (shift)
        Keys({{VK_MENU, true}, {VK_SHIFT, true}, {vk, true}, {vk, false}, {VK_SHIFT, false},
              {VK_MENU, false}});
    else
        Keys({{VK_MENU, true}, {vk, true}, {vk, false}, {VK_MENU, false}});
}

void ClickAt(int x, int y) {
    // Takes screen coordinates, not client ones. The button events below carry no position and act
    // where the cursor is, so it has to move first.
    SetCursorPos(x, y);
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, in, sizeof(INPUT));
    Sleep(300);
}

// Real input goes to the foreground window.
bool Focus(HWND w) {
    // Windows may refuse to change the foreground window, so the result is checked and the request
    // repeated, 20 times with 100 ms between, about 2 seconds in all.
    for (int i = 0; i < 20; ++i) {
        SetForegroundWindow(w);
        if (GetForegroundWindow() == w) return true;
        Sleep(100);
    }
    return false;
}

}  // namespace ui
