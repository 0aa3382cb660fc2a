// The seams as the harness installs them: a driver backend and host services
// that pass every call on to the simulator and write it to the behaviour log
// with its arguments and result, and the pane observer and attempt listener
// that log every pane write and every event.
//
// What is logged: every driver call (every byte written and read), every
// sleep with its length and the virtual time, every box with its caption,
// text and answer, every port probe, every exit request, every pane write,
// every attempt event. Not logged: the tick count and the repaint request,
// which say when the program looked at the clock or the window, not what it
// did; a refactor may ask for them more or less often.
#pragma once
#include <string>

namespace behaviour {

// Installs the logging driver and host over the simulator's (after
// sim::Reset), and the pane observer. Every pane write is also handed to
// `onPane` (the text, "" for a clear) once logged.
void InstallLoggedSeams(void (*onPane)(const std::string& text));
// Attaches the listener that logs every attempt event; once.
void ListenToAttempts();

// The last exit request not yet in the log, if any, is written now.
void LogPendingExit();

}  // namespace behaviour
