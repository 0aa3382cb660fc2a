// A station's rules for stopping.
#include "cli/station/station_drain.h"

#include <csignal>

#include "cli/station/station_pipe.h"

StationAsk StationAskedBy(int sig, SignalFrom from, StationStop stage) {
    switch (from) {
    case SignalFrom::Supervisor:
        if (sig == DrainSignal) return stage == StationStop::Running ? StationAsk::Finish : StationAsk::Nothing;
        return stage == StationStop::AtOnce ? StationAsk::Nothing : StationAsk::AtOnce;
    case SignalFrom::Other:
        return StationAsk::Nothing;
    case SignalFrom::SupervisorGone:
        break;
    }
    return stage == StationStop::AtOnce ? StationAsk::ExitNow : StationAsk::AtOnce;
}

void AskToFinish(StationDrain* drain) { drain->Asked.store(true); }

void DrainHear(StationDrain* drain, const AttemptEvent& event) {
    if (event.Kind == AttemptEventKind::DeviceFound) drain->InUnit = true;
}

void UnitRecorded(StationDrain* drain) { drain->InUnit = false; }

bool DrainStopDue(const StationDrain* drain) { return drain->Asked.load() && !drain->InUnit; }
