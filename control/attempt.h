// One update attempt, from the adapter to the final record.
#pragma once

// What an attempt returns: its own two results, or the failure code of the
// step that failed, passed on unchanged (the values are the steps' codes;
// control/attempt.cpp checks that they agree). Scoped, so that a code is
// never taken for another layer's number by accident: OutcomeCode gives
// the number the record and the exit statuses use. Their words, labels, classes
// and exit statuses are the outcomes' table's (control/outcomes.h). OpenAdapter's codes never
// come back: the attempt waits until an adapter is open.
enum class AttemptResult : int {
    AttemptDone = 0,                // the device (and the one behind a bridge) is updated
    AttemptRepeat = 1,              // no device detected, or the final record went
                                    // unechoed: start again without a word
    FinalRecordUnacknowledged = 2,  // the final record's tries got no valid reply
    DeviceIdentityNotRead = 7,      // the identity request failed five times
    NoImageForDevice = 121,         // no catalogue image fits the device
    DeviceAlreadyUpToDate = 122,    // it runs the catalogue image's version
    FirmwareRecordRefused = 201,    // a record was not acknowledged after five tries
};

// The codes of steps that never end an attempt, named for the outcomes'
// table (control/outcomes.h), which says what each code means.
enum class StepCode : int {
    BridgeNotTakenCode = 13,      // the bridge request was not answered: no failure
    DeviceListFailedCode = 101,   // the adapter's device list could not be created
    AdapterOpenFailedCode = 102,  // the adapter could not be opened
};

// Tells AttemptStarted, AdapterOpened (from the link), DeviceFound, the
// steps' own events, and AttemptEnded with the result and, for a failure,
// the cause of the try that decided it. A stop that unwinds it tells no end.
AttemptResult RunUpdateAttempt();

// The number of an attempt's result or a step's code, as the outcome table,
// the record and the exit statuses hold it.
constexpr int OutcomeCode(AttemptResult r) { return int(r); }
constexpr int OutcomeCode(StepCode c) { return int(c); }

constexpr int AdapterPollMs = 100;
constexpr int AdapterRenewMs = 5000;
constexpr int SearchWindows = 10;
constexpr int AfterBridgeBreakMs = 200;
