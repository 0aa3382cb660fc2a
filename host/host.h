// The host seam: the few services the core needs from the platform it runs on.
// Windows implements them with Win32, the Linux front end with POSIX and the
// terminal, the tests with a virtual clock and scripted answers.
//
// A front end may stop the worker from inside these services: a sleep, or a
// box, may unwind (the POSIX host throws its stop out of a sleep), as may a
// listener of the attempt's outlet (outlet/attempt_events.h). The core holds
// no resource across such a call that a destructor would not give back; a
// call that unwinds leaves nothing half-done behind it but the attempt.
#pragma once
#include <cstdint>

#include "base/by_name.h"

// The main window's handle as the core sees it: null until the front end has
// created its window (the status pane requests no repaint before that).
using HostWindow = void*;
extern HostWindow MainWindow;

// Answers of the yes/no question, with the values Win32 gives them.
constexpr int AnswerYes = 6;  // IDYES
constexpr int AnswerNo = 7;   // IDNO

struct HostServices {
    FilledByName ByName = {};  // filled by name only (base/by_name.h)
    // Milliseconds since some start; wraps after 2^32 ms. Differences are
    // always taken as unsigned 32-bit values.
    uint32_t (*TickCount)();
    // Blocks the calling thread for about `ms` milliseconds; may unwind with
    // the front end's stop. The core calls it only through Pause (link/pause.h),
    // which tells the sleep and its reason first.
    void (*SleepMs)(uint32_t ms);
    // Marks the main window for repainting; never waits for the painting.
    void (*RequestRepaint)();
    // The question box owned by the main window: Yes/No, No the default.
    // Returns AnswerYes or another value.
    int (*AskYesNo)(const char* text, const char* caption);
    // The error box owned by the main window (OK button only); returns when
    // the user has closed it.
    void (*ShowError)(const char* text, const char* caption);
    // Posts the Exit command (105) to the main window.
    void (*PostExitCommand)();
    // Opens serial port number n (1..255) of the platform's numbering and
    // closes it again at once; true when it could be opened.
    bool (*ProbeSerialPort)(unsigned n);
};

// Installs the services every call below goes to; the table must outlive its use.
void InstallHost(const HostServices* services);
const HostServices* InstalledHost();

uint32_t HostTickCount();
void HostSleep(uint32_t ms);
void HostRequestRepaint();
int HostAskYesNo(const char* text, const char* caption);
void HostShowError(const char* text, const char* caption);
void HostPostExitCommand();
bool HostProbeSerialPort(unsigned n);
