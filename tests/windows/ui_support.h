// The UI driver's means: reporting, files, the stand-in's log, starting and
// finding the program's windows, screen captures compared with text drawn
// here, screenshots and real keyboard and mouse input.
#pragma once
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace ui {

// ---- Reporting ----------------------------------------------------------------
extern int Failures;
void Note(const char* format, ...);
// Shows control characters of a text as \r and \n.
std::string Visible(const std::string& s);

#define CHECK(condition, ...)                                                   \
    do {                                                                        \
        if (!(condition)) {                                                     \
            ++::ui::Failures;                                                   \
            std::printf("FAILED %s:%d: %s: ", __FILE__, __LINE__, #condition); \
            ::ui::Note(__VA_ARGS__);                                            \
        }                                                                       \
    } while (0)

// ---- Paths and files (Unix paths; Wine reaches them through drive Z:) ------------
struct Paths {
    std::string Exe;           // the built zepran.exe
    std::string StandinNamed;  // folders holding a stand-in ftd2xx.dll
    std::string StandinOrdinal;
    std::string StandinPartial;
    std::string Work;          // this case's own folder
    std::string Shots;         // where screenshots go
    std::string FullDiskExe;   // zepran.exe built with a full disk under its record
};
extern Paths P;

std::string Win(const std::string& unixPath);
bool CopyInto(const std::string& from, const std::string& toDir, const char* name);
void MakeDir(const std::string& unixPath);
std::string ReadFile(const std::string& unixPath);
bool FileExists(const std::string& unixPath);

// ---- The stand-in's log ----------------------------------------------------------
// The case's log, or (several programs at once) one of its own per program.
std::string LogPath(const std::string& name = "standin");
struct LogEntry {
    std::string Event;
    long Value;  // -1 when the event has none
    unsigned long Ms;  // the tick count when it happened
};
std::vector<LogEntry> ReadLog(const std::string& path = LogPath());
int CountEvents(const std::vector<LogEntry>& log, const char* event, size_t before = SIZE_MAX);
size_t FirstEvent(const std::vector<LogEntry>& log, const char* event);  // SIZE_MAX: none
// Waits until the log holds `count` entries of `event` (with at least `value`).
bool WaitForEvent(const char* event, int count, DWORD timeoutMs, long value = -1,
                  const std::string& path = LogPath());

// ---- The program under test --------------------------------------------------------
struct Program {
    PROCESS_INFORMATION Process = {};
    HWND Main = nullptr;
};
// A visible top-level window of the program by class (and caption, unless null).
HWND FindWindowOf(const Program& p, const char* className, const char* caption);
HWND WaitForWindow(const Program& p, const char* className, const char* caption,
                   DWORD timeoutMs);
bool WaitGone(const Program& p, const char* className, const char* caption, DWORD timeoutMs);
// How a program is started: its command line after the program's name, and
// the stand-in's log.
struct Launching {
    std::string Arguments;
    std::string Log = LogPath();
};
// Starts exeDir/zepran.exe in `cwd` with the stand-in's scenario and log set;
// a failure counts as a failed check.
bool Launch(Program& p, const std::string& exeDir, const std::string& cwd, const char* scenario,
            const Launching& how = {});
// Launches it and waits for its main window; a failure counts as a failed check.
bool Start(Program& p, const std::string& exeDir, const std::string& cwd, const char* scenario,
           const Launching& how = {});
long WaitExit(Program& p, DWORD timeoutMs);  // the exit code, or -1 while running
bool Running(Program& p);
void Stop(Program& p);  // ends the program if it still runs

// ---- Screen ------------------------------------------------------------------------
// The whole screen into SHOT_DIR/name.png.
void Screenshot(const char* name);

// A 32-bit top-down picture.
struct Picture {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;
    uint32_t At(int x, int y) const { return Pixels[size_t(y) * Width + x] & 0xFFFFFF; }
};

// A memory context with a top-down 32-bit section to draw into or copy to.
struct Canvas {
    HDC Dc = nullptr;
    HBITMAP Section = nullptr;
    HGDIOBJ Old = nullptr;
    uint32_t* Bits = nullptr;
    int Width, Height;
    Canvas(int w, int h);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    Picture Take();
};

// The window's client area as it is on the screen.
Picture CaptureClient(HWND w);
uint32_t WindowColour();  // COLOR_WINDOW as 0xRRGGBB
// Whether status pane row `row` shows exactly `text` (empty: nothing), drawn
// as the program draws it; only the part left of the logo is compared.
bool RowMatches(const Picture& shot, int row, const std::string& text);
int FindRow(const Picture& shot, const std::string& text);  // -1: no row shows it
// Waits until row `row` (any row for -1) shows `text`; the row or -1.
int WaitForRow(HWND w, int row, const std::string& text, DWORD timeoutMs);

// ---- Input (real input goes to the foreground window) -------------------------------
void Keys(std::initializer_list<std::pair<WORD, bool>> strokes);  // (key, down)
void Press(WORD vk);
void PressWithAlt(WORD vk, bool shift);
void ClickAt(int x, int y);
bool Focus(HWND w);

}  // namespace ui
