// The simulated technician of zepran --simulate: plugs the adapter and the
// devices in, unplugs a device a few seconds after its outcome was shown,
// and brings the next device after a Yes (or after a failed device). With
// --mix each device is drawn from the mix, and the technician keeps a pace
// of its own (drawn too), so that stations drift apart. It listens to the
// attempt's events and acts at the program's sleeps, on the worker thread,
// as every use of the simulator does.
#pragma once
#include <cstdint>

#include "scenarios/mix.h"
#include "scenarios/scenarios.h"

// The technician's plan: a few timed steps, and what comes next. Owned by
// whoever starts the technician.
struct Technician {
    enum class Action { Unplug, PlugDevice, PlugAdapter };
    struct Step {
        bool Pending;
        Action What;
        uint32_t DueMs;
    };
    static constexpr int MaxSteps = 4;

    Step Plan[MaxSteps] = {};
    ScenarioId Current = ScenarioId::Echoing;
    uint16_t NextSerial = 1;
    bool NextAfterUnplug = false;  // a failed device is followed by the next one
    bool Mixed = false;            // the devices drawn from Mix
    DeviceMix Mix;
};

// Before the worker starts: the simulator on the real clock, the scenario's
// line, and its first device (or, for the late scenario, the plan to plug);
// the devices are numbered from `firstSerial` on, and drawn from the mix of
// `station` (from 1) when it is on. Attaches its listener.
void StartTechnician(Technician* technician, ScenarioId scenario, uint16_t firstSerial = 1,
                     const MixRequest& mix = {}, int station = 1);
// Does what has fallen due; called before every sleep of the program.
void TechnicianTurn(Technician* technician);
