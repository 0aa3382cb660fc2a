// The board's figures are the report's: this is the one place that calls the
// report's figures code, over the attempts of the shift and the time that
// passed of it, and picks what the page shows. Nothing here counts or
// divides: a change of the report's definitions changes the board with it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "report/attempts.h"
#include "report/figures.h"
#include "report/station_events.h"

struct BoardStation {
    std::string Name;  // the short name the report shows it by
    std::string Host, Station;
    long Attempts = 0, Units = 0, FailedAttempts = 0, Stops = 0;
    FirstResults Devices;     // by their first result at the station
    double FpyPercent = -1;   // the report's first-pass yield; -1: no device worked yet
    bool BelowTarget = false;
    // Its last attempt: how it ended, in the report's words, and when.
    int64_t LastEndedMs = 0;
    int LastOutcome = 0;
    std::string LastWords;
    OutcomeClass LastClass = OutcomeClass::Failed;
};

// One of the top reasons of the yield loss: a bar of the report's Pareto of
// devices, in its words.
struct BoardLoss {
    std::string Words;  // "record not accepted: no reply"
    long Devices = 0;
    double SharePercent = 0;  // of the devices that did not pass first
    bool InYield = true;      // false: kept out of the yields (up to date, not in the catalogue, no result)
};

// A unit that failed, latest first.
struct BoardFailure {
    std::string Unit;      // its identity text
    std::string Stations;  // where it failed
    std::string Words;     // its last failure in the report's words
    int64_t AtMs = 0;
    bool StillFailing = true;
};

struct BoardFigures {
    long Attempts = 0, Units = 0, FailedAttempts = 0, Stops = 0;
    FirstResults Devices;     // the whole line's, each device by its first result anywhere
    double FpyPercent = -1;   // -1: no device worked yet
    bool BelowTarget = false;
    double TargetFpy = -1;    // percent; -1: none
    // Units per hour over the time that passed, from RateFromMs to
    // RateToMs; -1 when no time passed.
    double UnitsPerHour = -1;
    int64_t RateFromMs = 0, RateToMs = 0;
    std::vector<BoardStation> Stations;
    std::vector<BoardLoss> Losses;        // at most MaxLosses, in the report's order
    std::vector<BoardFailure> Failures;   // at most MaxFailures
    std::vector<StationEvents> Events;    // the stations' events in the shift, as the report reads them
};

constexpr int MaxLosses = 5;
constexpr int MaxFailures = 8;

// The figures of the attempts in `set` that ended from `fromMs` to before
// `toMs`, as the report makes them at `nowMs` for that span (a shift not
// over yet counts the time up to now), with `targetFpy` (-1: none).
BoardFigures FiguresForBoard(const RecordSet& set, int64_t fromMs, int64_t toMs, int64_t nowMs, double targetFpy);
