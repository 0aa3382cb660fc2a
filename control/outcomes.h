// The one table of an attempt's outcomes: every code RunUpdateAttempt
// returns, the step codes a front end names, and the record's own 300, each
// with its words (the record's outcome_text), a short label (the station
// overview's words, and a chart's), its class and its exit status with
// --once (or what the program does instead). The record, the overview, the
// exit statuses, the report and the shipper all read it here. It lives in
// control/ as constant data because every one of them may include control/,
// and the core names the codes in control/attempt.h. The documents' tables
// of outcomes are checked against it (tests/linux/exit_status_test.cpp).
#pragma once
#include "control/attempt.h"

// The record's own outcome: an attempt past detection that a stop (or the
// death of its station) cut short. The core never returns it, and it is
// never an exit status.
constexpr int InterruptedOutcome = 300;

enum class OutcomeClass { Done, Repeated, UpToDate, NotInCatalogue, Failed, Interrupted };
constexpr int OutcomeClassCount = int(OutcomeClass::Interrupted) + 1;

// Who gives a code: RunUpdateAttempt (AttemptResult), a step that never ends
// an attempt (StepCode), or the record (InterruptedOutcome).
enum class OutcomeSource { Attempt, Step, Record };

constexpr int NoExitStatus = -1;

struct OutcomeRow {
    int Code;                        // by its name in control/attempt.h, or InterruptedOutcome
    OutcomeSource From;
    const char* Words;               // the record's outcome_text
    const char* Label;               // a few words for a chart, a board or the overview
    OutcomeClass Class;
    int ExitStatus = NoExitStatus;   // of a --once run that ends with it
    const char* Instead = "";        // with NoExitStatus: what the program does instead of ending
};

// In the order of the codes.
inline constexpr OutcomeRow Outcomes[] = {
    {.Code = OutcomeCode(AttemptResult::AttemptDone),
     .From = OutcomeSource::Attempt,
     .Words = "the update finished",
     .Label = "done",
     .Class = OutcomeClass::Done,
     .ExitStatus = 0},
    {.Code = OutcomeCode(AttemptResult::AttemptRepeat),
     .From = OutcomeSource::Attempt,
     .Words = "the device was lost before the attempt ended; the attempt starts again",
     .Label = "repeated",
     .Class = OutcomeClass::Repeated,
     .Instead = "repeated silently"},
    {.Code = OutcomeCode(AttemptResult::FinalRecordUnacknowledged),
     .From = OutcomeSource::Attempt,
     .Words = "the device did not acknowledge the final record",
     .Label = "final record not acknowledged",
     .Class = OutcomeClass::Failed,
     .ExitStatus = 3},  // 2 is taken by wrong arguments
    {.Code = OutcomeCode(AttemptResult::DeviceIdentityNotRead),
     .From = OutcomeSource::Attempt,
     .Words = "the device's identity could not be read",
     .Label = "identity not read",
     .Class = OutcomeClass::Failed,
     .ExitStatus = 7},
    {.Code = OutcomeCode(StepCode::BridgeNotTakenCode),
     .From = OutcomeSource::Step,
     .Words = "the bridge request was not answered",
     .Label = "bridge not answered",
     .Class = OutcomeClass::Failed,
     .Instead = "the device on the line is updated without a bridge"},
    {.Code = OutcomeCode(StepCode::DeviceListFailedCode),
     .From = OutcomeSource::Step,
     .Words = "the adapter's device list could not be created",
     .Label = "no device list",
     .Class = OutcomeClass::Failed,
     .Instead = "the attempt waits for an adapter"},
    {.Code = OutcomeCode(StepCode::AdapterOpenFailedCode),
     .From = OutcomeSource::Step,
     .Words = "the adapter could not be opened",
     .Label = "adapter not opened",
     .Class = OutcomeClass::Failed,
     .Instead = "the attempt waits for an adapter"},
    {.Code = OutcomeCode(AttemptResult::NoImageForDevice),
     .From = OutcomeSource::Attempt,
     .Words = "the catalogue has no firmware for the device",
     .Label = "not in the catalogue",
     .Class = OutcomeClass::NotInCatalogue,
     .ExitStatus = 121},
    {.Code = OutcomeCode(AttemptResult::DeviceAlreadyUpToDate),
     .From = OutcomeSource::Attempt,
     .Words = "the device is up to date",
     .Label = "up to date",
     .Class = OutcomeClass::UpToDate,
     .ExitStatus = 122},
    {.Code = OutcomeCode(AttemptResult::FirmwareRecordRefused),
     .From = OutcomeSource::Attempt,
     .Words = "a record of the firmware was not accepted",
     .Label = "record not accepted",
     .Class = OutcomeClass::Failed,
     .ExitStatus = 201},
    {.Code = InterruptedOutcome,
     .From = OutcomeSource::Record,
     .Words = "the attempt was interrupted before it ended",
     .Label = "interrupted",
     .Class = OutcomeClass::Interrupted,
     .Instead = "written to the record only; the run ends with the signal's status"},
};

constexpr int OutcomeCount = int(sizeof Outcomes / sizeof Outcomes[0]);

// The index of `code`'s row, or -1 when the table has none.
constexpr int OutcomeIndex(int code) {
    for (int i = 0; i < OutcomeCount; ++i)
        if (Outcomes[i].Code == code) return i;
    return -1;
}

// The row of `code`, or null when the table has none.
constexpr const OutcomeRow* FindOutcome(int code) {
    const int i = OutcomeIndex(code);
    return i < 0 ? nullptr : &Outcomes[i];
}

// The row of a code that has one. In a constant expression a code without
// a row does not compile.
constexpr const OutcomeRow& OutcomeOf(int code) { return Outcomes[OutcomeIndex(code)]; }

// The class as the record, the database and the report's CSV write it.
constexpr const char* OutcomeClassName(OutcomeClass c) {
    switch (c) {
    case OutcomeClass::Done: return "done";
    case OutcomeClass::Repeated: return "repeated";
    case OutcomeClass::UpToDate: return "up_to_date";
    case OutcomeClass::NotInCatalogue: return "not_in_catalogue";
    case OutcomeClass::Failed: return "failed";
    case OutcomeClass::Interrupted: return "interrupted";
    }
    return "failed";
}

// Every name has its row, from its own source; each code has one row, in order.
constexpr bool HasRow(int code, OutcomeSource from) {
    return OutcomeIndex(code) >= 0 && OutcomeOf(code).From == from;
}
constexpr bool HasRow(AttemptResult r, OutcomeSource from) { return HasRow(OutcomeCode(r), from); }
constexpr bool HasRow(StepCode c, OutcomeSource from) { return HasRow(OutcomeCode(c), from); }
static_assert(HasRow(AttemptResult::AttemptDone, OutcomeSource::Attempt) && HasRow(AttemptResult::AttemptRepeat, OutcomeSource::Attempt) &&
              HasRow(AttemptResult::FinalRecordUnacknowledged, OutcomeSource::Attempt) &&
              HasRow(AttemptResult::DeviceIdentityNotRead, OutcomeSource::Attempt) &&
              HasRow(AttemptResult::NoImageForDevice, OutcomeSource::Attempt) &&
              HasRow(AttemptResult::DeviceAlreadyUpToDate, OutcomeSource::Attempt) &&
              HasRow(AttemptResult::FirmwareRecordRefused, OutcomeSource::Attempt));
static_assert(HasRow(StepCode::BridgeNotTakenCode, OutcomeSource::Step) && HasRow(StepCode::DeviceListFailedCode, OutcomeSource::Step) &&
              HasRow(StepCode::AdapterOpenFailedCode, OutcomeSource::Step));
static_assert(HasRow(InterruptedOutcome, OutcomeSource::Record));
constexpr bool InOrderOfCodes() {
    int last = -1;
    for (const OutcomeRow& row : Outcomes) {
        if (row.Code <= last) return false;
        last = row.Code;
    }
    return true;
}
static_assert(InOrderOfCodes(), "one row per code, in the order of the codes");
// A row ends a run with a status or says what happens instead, never both.
constexpr bool StatusOrInstead() {
    for (const OutcomeRow& row : Outcomes)
        if ((row.ExitStatus == NoExitStatus) == (row.Instead[0] == '\0')) return false;
    return true;
}
static_assert(StatusOrInstead());
