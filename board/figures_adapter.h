// The board's figures are the report's: this is the one place that calls the
// report's figures code over the attempts of the shift so far and picks what
// the page shows. A change of the report's definitions changes this file
// only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "report/attempts.h"

struct BoardStation {
    std::string Name;  // the short name the report shows it by
    std::string Host, Station;
    long Attempts = 0, Units = 0, Devices = 0, FirstPass = 0;
    double FpyPercent = -1;  // -1: no device yet
    // Its last attempt: how it ended and when.
    int64_t LastEndedMs = 0;
    int LastOutcome = 0;
    std::string LastOutcomeText, LastCause;
    OutcomeClass LastClass = OutcomeClass::Failed;
};

// One of the top reasons of the yield loss.
struct BoardLoss {
    std::string OutcomeText, Cause;
    long Count = 0;
    double SharePercent = 0;
};

// A unit that failed, latest first.
struct BoardFailure {
    std::string Unit;      // its identity text, or "no identity read"
    std::string Stations;  // where it failed
    std::string OutcomeText, Cause;
    int64_t AtMs = 0;
    bool StillFailing = true;  // its last attempt was no success
};

struct BoardFigures {
    long Attempts = 0, Units = 0, Devices = 0, FirstPass = 0;
    double FpyPercent = -1;    // -1: no device yet
    double UnitsPerHour = 0;   // over the time of the shift that passed
    std::vector<BoardStation> Stations;
    std::vector<BoardLoss> Losses;        // at most MaxLosses, most frequent first
    std::vector<BoardFailure> Failures;   // at most MaxFailures
};

constexpr int MaxLosses = 5;
constexpr int MaxFailures = 8;

// The figures of the attempts in `set` that ended from `fromMs` up to
// `nowMs` (never past `toMs`), the shift so far.
BoardFigures FiguresForBoard(const RecordSet& set, int64_t fromMs, int64_t toMs, int64_t nowMs);
