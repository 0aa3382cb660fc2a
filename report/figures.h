// The shift's figures, computed from the attempts a report covers
// (docs/report.md defines each term): per station and for the whole line,
// the yields over the devices worked, the failure Pareto of attempts and the
// Pareto of why devices did not pass first, units per hour over the time
// that passed, the cycle-time histogram and the units that failed. Each is
// counted as the attempts go by (per station, hour and device), so that a
// reader that streams can count them the same way. The terminal, CSV and
// HTML outputs only present these.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "report/attempts.h"
#include "report/cycle_histogram.h"
#include "report/hours.h"
#include "report/station_events.h"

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

// What a device's first result at a station (or on the line) was: the
// first of its attempts that was neither a silent repeat nor an operator's
// stop (interrupted), since neither says anything of the unit.
struct FirstResults {
    long Devices = 0;     // devices seen
    long Worked = 0;      // of them, first result done or failed: the yields' denominator
    long FirstPass = 0;   // first result done
    long FirstFailed = 0; // first result failed
    long UpToDate = 0;    // first result up to date: no work needed
    long NotInCatalogue = 0;  // first result not in the catalogue: could not be worked
    long NoResult = 0;    // only stops or silent repeats
    long Final = 0;       // of the worked devices, those with an attempt that was done
};

struct StationFigures {
    std::string Host, Station, Label;  // Label: the latest one given
    long Attempts = 0;
    long ByClass[ClassCount] = {};     // attempts by the class of their outcome
    long NoIdentity = 0;               // attempts in which no identity was read
    FirstResults Devices;
    long Units = 0;                    // device updates done
    long Retries = 0;                  // records that needed more than one try
    long AttemptsWithRetries = 0;
    CycleTimes Cycle;                  // over the attempts that were done
    bool BelowTarget = false;          // its first-pass yield is below --target-fpy

    long Failed() const { return ByClass[int(OutcomeClass::Failed)]; }
    long Stops() const { return ByClass[int(OutcomeClass::Interrupted)]; }
};

// A share in percent, or -1 when there is nothing to share (no devices).
double Percent(long part, long whole);
// The first-pass and final yields, over the devices worked.
double FirstPassYield(const StationFigures& s);
double FinalYield(const StationFigures& s);

// One bar of the failure Pareto: the attempts that failed with this outcome
// and cause (operator stops are no failure, and counted apart).
struct FailureKind {
    int Outcome = 0;
    std::string OutcomeText;  // the table's words (the line's for a code it lacks)
    std::string Cause;        // empty: none given
    std::string Words;        // the table's short label and the cause in words: "record not accepted: no reply"
    long Count = 0;
    double SharePercent = 0, CumulativePercent = 0;
};

// One bar of the Pareto of devices: the devices on the whole line whose
// first result was this (or, without one, whose last stop was this). The
// bars add up to the devices less the first-pass devices.
struct LossKind {
    OutcomeClass Class = OutcomeClass::Failed;
    int Outcome = 0;
    std::string Cause;
    std::string Words;  // as FailureKind's
    long Devices = 0;
    double SharePercent = 0, CumulativePercent = 0;
    // Whether these devices count in the yields (a failure) or are kept out
    // of them (no work needed, none possible, no result).
    bool InYield() const { return Class == OutcomeClass::Failed; }
};

// An attempt that ended outside the hours listed (its clock was far off,
// or it lies more than a year from most of the others), where it was read.
struct OutsideHours {
    int Source = 0;
    long Line = 0;
    int64_t EndedMs = 0;
};

// A device with at least one attempt that failed.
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

// Whether the unit is still failing: its last attempt was neither done
// nor found it up to date.
bool StillFailing(const FailedUnit& u);

// A text of the records (a host, label, operator, lot, work order) and how
// many attempts gave it.
struct NamedCount {
    std::string Name;
    long Attempts = 0;
};

// What the report covers in time, and the time it is made at: a bound that
// lies after `NowMs` counts only up to it for the rates.
struct ReportSpan {
    bool HasSince = false, HasUntil = false;
    int64_t SinceMs = 0, UntilMs = 0;
    int64_t NowMs = 0;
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
    long Failures = 0;                     // attempts failed
    long Stops = 0;                        // attempts interrupted: operator stops, no failure
    std::vector<LossKind> Losses;          // why devices did not pass first, most devices first
    std::vector<HourCount> Hours;          // every hour of the span up to now, at most a year of them
    long HourUnits = 0;                    // the units of those hours
    // Units per hour: the units of the hours over the time that passed,
    // from RateFromMs to RateToMs; -1 when no time passed.
    int64_t RateFromMs = 0, RateToMs = 0;
    double UnitsPerHour = -1;
    std::vector<OutsideHours> LeftOut;     // the attempts outside those hours, in order of their end
    std::vector<HistogramBin> Histogram;   // at most MaxCycleBins, and the open bin
    std::vector<FailedUnit> FailedUnits;   // still failing first, then by last failure
    long FailedNoIdentity = 0;             // of the failures, those in which no identity was read
    int HostCount = 0;                     // distinct hosts among the attempts
    // Who and what: each with the attempts that gave it, most first.
    std::vector<NamedCount> Hosts, Labels, Operators, Lots, WorkOrders;
    double TargetFpy = -1;                 // --target-fpy, -1 when none
    // The simulated attempts that passed the filters: left out of every
    // figure, or with --include-simulated counted in them as real.
    long Simulated = 0;
    bool SimulatedCounted = false;
    // Station mode's events in the span, by station.
    std::vector<StationEvents> Events;
};

// `attempts` in the order SelectAttempts gives. A bound of the span that is
// given fixes that end of the hours; none lies past `span.NowMs`.
// `targetFpy` (percent, or -1) marks the stations below it.
Figures ComputeFigures(const std::vector<const Attempt*>& attempts, const ReportSpan& span, double targetFpy = -1);

// The short name a station is shown by where room is scarce: its label,
// else the last part of its station name (of a /dev/serial/by-id/ path, the
// adapter's serial number in it).
std::string StationShortName(const StationFigures& s);
// A cause or "-" for none, and the outcome's words from the one table.
std::string CauseShown(const std::string& cause);
// An outcome and its cause in words: "record not accepted: no reply".
std::string OutcomeWordsShown(int outcome, const std::string& lineText, const std::string& cause);
const char* ClassShown(OutcomeClass c);
