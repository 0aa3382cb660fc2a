// One update attempt, from the adapter to the final record.
#pragma once

// What an attempt returns: one of these, or the failure code of the step
// that failed, passed on unchanged: NoValidReply (2, the final record),
// IdentityNotRead (7), NoFittingImage (121), AlreadyUpToDate (122),
// RecordNotAccepted (201). OpenAdapter's codes never come back: the attempt
// waits until an adapter is open.
enum AttemptResult : int {
    AttemptDone = 0,    // the device (and the one behind a bridge) is updated
    AttemptRepeat = 1,  // no device detected, or the final record went unechoed:
                        // start again without a word
};

// An AttemptResult or a passed-on failure code.
int RunUpdateAttempt();

constexpr int AdapterPollMs = 100;
constexpr int AdapterRenewMs = 5000;
constexpr int SearchWindows = 10;
constexpr int AfterBridgeBreakMs = 200;
