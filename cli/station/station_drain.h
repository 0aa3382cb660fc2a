// A station's own rules for stopping: what each signal asks of it, and,
// when it is to finish first, the moment its worker stops. A unit is in
// progress from the device found until its attempt is in the record; a
// station asked to finish stops once it has none, before any new attempt.
#pragma once
#include <atomic>

#include "outlet/attempt_events.h"

// How far the station is in stopping.
enum class StationStop { Running, Finishing, AtOnce };

// What a signal asks: nothing, to finish the unit in progress first, to stop
// at once (between exchanges), or to end the process now.
enum class StationAsk { Nothing, Finish, AtOnce, ExitNow };

// Who sent a signal: the supervisor, anyone else while it lives, or anyone
// once it is gone (the station's parent is no longer its supervisor).
enum class SignalFrom { Supervisor, Other, SupervisorGone };

// A station takes its stop from its supervisor, which hears the same
// Ctrl-C from the terminal, or SIGTERM from a service manager that signals
// the whole group, and decides for all stations: DrainSignal asks to finish,
// SIGTERM to stop at once, and the same asked again is nothing new. Anyone
// else's signal is left to the supervisor while it lives; once it is gone,
// a stop signal stops the station at once, and a second ends it now.
StationAsk StationAskedBy(int sig, SignalFrom from, StationStop stage);

struct StationDrain {
    std::atomic<bool> Asked{false};  // set by the station's main thread
    bool InUnit = false;             // the worker thread's own
};

// Any thread: finish the unit in progress, start none.
void AskToFinish(StationDrain* drain);
// On the worker thread, for every event of the attempt: the device found
// begins a unit.
void DrainHear(StationDrain* drain, const AttemptEvent& event);
// On the worker thread: the attempt's line is in the record; the unit is over.
void UnitRecorded(StationDrain* drain);
// On the worker thread: the station is to stop now (asked, no unit in progress).
bool DrainStopDue(const StationDrain* drain);
