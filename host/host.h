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

// Answers of the yes/no question, with the values Win32 gives them.
constexpr int AnswerYes = 6;  // IDYES
constexpr int AnswerNo = 7;   // IDNO

// Every service is called with the context the services were installed with:
// the host's own state, owned by whoever installed it.
struct HostServices {
    FilledByName ByName = {};  // filled by name only (base/by_name.h)
    // Milliseconds since some start; wraps after 2^32 ms. Differences are
    // always taken as unsigned 32-bit values.
    uint32_t (*TickCount)(void* context);
    // Blocks the calling thread for about `ms` milliseconds; may unwind with
    // the front end's stop. The core calls it only through Pause (link/pause.h),
    // which tells the sleep and its reason first.
    void (*SleepMs)(void* context, uint32_t ms);
    // The status pane changed: has it drawn again once there is something to
    // draw it on (the host knows when its window or display is up, and does
    // nothing before); never waits for the drawing.
    void (*RequestRepaint)(void* context);
    // The question box, owned by the program's window where it has one:
    // Yes/No, No the default. Returns AnswerYes or another value.
    int (*AskYesNo)(void* context, const char* text, const char* caption);
    // The error box (OK button only); returns when the user has closed it.
    void (*ShowError)(void* context, const char* text, const char* caption);
    // The user wants no further update: the program ends (its window closes);
    // returns at once, before it has.
    void (*EndProgram)(void* context);
    // Opens serial port number n (1..255) of the platform's numbering and
    // closes it again at once; true when it could be opened.
    bool (*ProbeSerialPort)(void* context, unsigned n);
};

// Installs the services every call below goes to, and their context; both
// must outlive their use.
void InstallHost(const HostServices* services, void* context);
const HostServices* InstalledHost();
void* InstalledHostContext();

uint32_t HostTickCount();
void HostSleep(uint32_t ms);
void HostRequestRepaint();
int HostAskYesNo(const char* text, const char* caption);
void HostShowError(const char* text, const char* caption);
void HostEndProgram();
bool HostProbeSerialPort(unsigned n);
