// Terminal modes and raw output for the updater's display.
#include "cli/terminal/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cli/terminal/writer.h"

namespace {
termios SavedKeyboard;
// Set on the main thread, cleared by whichever thread restores first.
std::atomic<bool> KeyboardChanged{false};
bool CursorHidden = false;
}  // namespace

bool StdoutIsTerminal() {
    if (!isatty(STDOUT_FILENO)) return false;
    const char* term = std::getenv("TERM");
    return !(term && std::strcmp(term, "dumb") == 0);
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO); }

void EnterKeyMode() {
    if (!StdinIsTerminal() || KeyboardChanged) return;
    if (tcgetattr(STDIN_FILENO, &SavedKeyboard) != 0) return;
    termios keys = SavedKeyboard;
    keys.c_lflag &= ~(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) KeyboardChanged = true;
}

void RestoreKeyboardNow() {
    if (KeyboardChanged.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &SavedKeyboard);
}

void RestoreTerminal() {
    // Behind the output already queued, on the writer thread: the cursor
    // comes back where the drawing left it.
    ShowCursor();
    QueueAction(RestoreKeyboardNow);
}

void HideCursor() {
    if (CursorHidden || !StdoutIsTerminal()) return;
    WriteOut("\x1b[?25l");
    CursorHidden = true;
}

void ShowCursor() {
    if (!CursorHidden) return;
    WriteOut("\x1b[?25h");
    CursorHidden = false;
}

int TerminalColumns() {
    winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

int TerminalRows() {
    winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
    return 24;
}

void DiscardTypedKeys() {
    if (StdinIsTerminal()) tcflush(STDIN_FILENO, TCIFLUSH);
}

void WriteOut(const std::string& text) { QueueWrite(STDOUT_FILENO, text); }
void WriteErr(const std::string& text) { QueueWrite(STDERR_FILENO, text); }
