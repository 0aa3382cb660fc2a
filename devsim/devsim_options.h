// zepran-devsim's command line: what it is asked to simulate, its parsing
// with one-line errors, and the help text.
#pragma once
#include <cstdint>

#include "scenarios/mix.h"
#include "scenarios/scenarios.h"

struct DevsimSettings {
    ScenarioId Scenario = ScenarioId::Echoing;
    const char* Link = nullptr;
    bool Flood = false;
    bool NoFinalAck = false;
    bool NumberGiven = false;
    uint32_t FirstNumber = 0;  // Number1 in the high half, Number2 in the low
    MixRequest Mix;              // --mix, --mix-rates
    uint32_t ReplugAfterMs = 0;  // --replug-after; 0: the technician is the user
};

enum class DevsimParse { Run, Shown, Wrong };
// Run: `settings` holds what was asked; Shown: the help or the version went
// to stdout; Wrong: a one-line message went to stderr.
DevsimParse ParseDevsimOptions(int argc, char** argv, DevsimSettings* settings);
