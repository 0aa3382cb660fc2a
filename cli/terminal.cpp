// Terminal modes and raw output for the updater's display.
#include "cli/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
// Switches stdin to single-key input and hides the cursor, and RestoreTerminal undoes both. The
// two flags record what was really changed, so an undo without a change, or a second one, does
// nothing. Text is written at once on the calling thread, through WriteAll.
termios SavedKeyboard;
bool KeyboardChanged = false;
bool CursorHidden = false;

// A short write goes on with the rest and an interrupted one is tried again. On another error, or
// when 0 bytes were taken, the rest is dropped without a report.
void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}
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
    // A read returns as soon as one byte is there, with no time limit.
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) KeyboardChanged = true;
}

void RestoreTerminal() {
    if (KeyboardChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &SavedKeyboard);
        KeyboardChanged = false;
    }
    ShowCursor();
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
    // A reported width of 0 counts as unknown and gives 80.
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

void WriteOut(const std::string& text) { WriteAll(STDOUT_FILENO, text.data(), text.size()); }
void WriteErr(const std::string& text) { WriteAll(STDERR_FILENO, text.data(), text.size()); }
