// The terminal the updater runs on: whether stdin and stdout are terminals,
// the keyboard mode for single-key answers, the cursor, and putting it all
// back as it was.
#pragma once
#include <string>

bool StdoutIsTerminal();  // a terminal that understands cursor movement
bool StdinIsTerminal();

// Keys arrive one by one without echo; Ctrl-C still interrupts. Remembers
// the settings to restore. Does nothing when stdin is no terminal.
void EnterKeyMode();
// Back to the remembered settings and a visible cursor, queued behind the
// output (see cli/terminal/writer.h); safe to call twice.
void RestoreTerminal();
// The keyboard settings back at once, from the calling thread; for an exit
// whose queued restore could not be written in time.
void RestoreKeyboardNow();

void HideCursor();
void ShowCursor();
// Columns and rows of the terminal on stdout; 80 and 24 when they cannot be told.
int TerminalColumns();
int TerminalRows();
// Throws away keys typed before a question was asked.
void DiscardTypedKeys();

// The whole text to stdout or stderr: queued for the writer thread once it
// runs, written at once before. A failed write to stdout is remembered
// (StdoutWriteFailed); the program goes on.
void WriteOut(const std::string& text);
void WriteErr(const std::string& text);
