// The shift's figures, computed from the attempts a report covers
// (docs/report.md defines each term): per station and for the whole line,
// the failure Pareto, units per hour, the cycle-time histogram and the units
// that failed. The terminal, CSV and HTML outputs only present these.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "report/attempts.h"
#include "report/cycle_histogram.h"
#include "report/hours.h"

// Classes, indexed as OutcomeClass (control/outcomes.h).
constexpr int ClassCount = OutcomeClassCount;

// A cycle time past this (some 31,700 years) counts as this: no clock
// measures more, and every cycle time stays a whole number of milliseconds.
constexpr int64_t LongestCycleMs = 1000000000000000;

// The median and 90th percentile of a list of cycle times.
struct CycleTimes {
    long Count = 0;
    double MedianS = 0, P90S = 0;
};

struct StationFigures {
    std::string Host, Station, Label;  // Label: the latest one given
    long Attempts = 0;
    long ByClass[ClassCount] = {};     // attempts by the class of their outcome
    long NoIdentity = 0;               // attempts in which no identity was read
    long Devices = 0;                  // devices seen
    long FirstPass = 0;                // devices whose first attempt was done
    long Final = 0;                    // devices with an attempt that was done
    long Units = 0;                    // device updates done
    long Retries = 0;                  // records that needed more than one try
    long AttemptsWithRetries = 0;
    CycleTimes Cycle;                  // over the attempts that were done
};

// A share in percent, or -1 when there is nothing to share (no devices).
double Percent(long part, long whole);

// One bar of the Pareto: the attempts that failed (or were interrupted) with
// this outcome and cause.
struct FailureKind {
    int Outcome = 0;
    std::string OutcomeText;  // the table's words (the line's for a code it lacks)
    std::string Cause;        // empty: none given
    long Count = 0;
    double SharePercent = 0, CumulativePercent = 0;
};

// An attempt that ended outside the hours listed (its clock was far off,
// or it lies more than a year from most of the others), where it was read.
struct OutsideHours {
    int Source = 0;
    long Line = 0;
    int64_t EndedMs = 0;
};

// A device with at least one attempt that failed or was interrupted.
struct FailedUnit {
    DeviceRef Device;
    std::string UnitSerial;  // as its latest attempt with a scan had it; empty for none
    std::string Stations;  // the stations it failed at, in the order they came
    long Failures = 0;
    int LastOutcome = 0;
    std::string LastOutcomeText, LastCause;
    int64_t LastFailureMs = 0;
    OutcomeClass FinalClass = OutcomeClass::Failed;  // the class of its last attempt
};

struct Figures {
    long Attempts = 0;
    // The span covered: the filter's bounds, or the first and last end of
    // the attempts in the hours listed.
    int64_t FromMs = 0, ToMs = 0;
    bool HasSpan = false;
    std::vector<StationFigures> Stations;  // by host, then station name
    StationFigures Line;                   // the whole line: devices counted once
    std::vector<FailureKind> Pareto;       // most frequent first
    long Failures = 0;                     // attempts failed or interrupted
    std::vector<HourCount> Hours;          // every hour of the span, at most a year of them
    long HourUnits = 0;                    // the units of those hours
    std::vector<OutsideHours> LeftOut;     // the attempts outside those hours, in order of their end
    std::vector<HistogramBin> Histogram;   // at most MaxCycleBins, and the open bin
    std::vector<FailedUnit> FailedUnits;   // still failing first, then by last failure
    long FailedNoIdentity = 0;             // of the failures, those in which no identity was read
    int HostCount = 0;                     // distinct hosts among the attempts
};

// `attempts` in the order SelectAttempts gives. A bound of the span that is
// given (hasSince, hasUntil) fixes that end of the hours.
Figures ComputeFigures(const std::vector<const Attempt*>& attempts, bool hasSince, int64_t sinceMs, bool hasUntil,
                       int64_t untilMs);

// The short name a station is shown by where room is scarce: its label,
// else the last part of its station name (of a /dev/serial/by-id/ path, the
// adapter's serial number in it).
std::string StationShortName(const StationFigures& s);
// A cause or "-" for none, and the outcome's words from the one table.
std::string CauseShown(const std::string& cause);
const char* ClassShown(OutcomeClass c);
