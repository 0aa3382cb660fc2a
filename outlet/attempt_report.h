// The attempt report: the steps of an update attempt, told as they happen to
// a front end that keeps an overview or a record of its attempts. The core
// calls ReportAttemptFact on the worker thread; nothing listens by default,
// and a listener must not call back into the core's update operations.
#pragma once

enum class AttemptFact {
    Started,        // an update attempt begins with the adapter wait (value 0)
    AdapterOpen,    // the adapter is open and configured (value 0)
    DeviceFound,    // detection saw the device on the line (value 0)
    IdentityRead,   // DeviceIdentity now holds what the device reported (value 0)
    BridgeMode,     // the unit took the bridge request: the device behind it follows (value 0)
    BridgedDone,    // the device behind the bridge is finished; value its result
    ImageChosen,    // value: the catalogue slot, or a negative selection result
    RecordRetried,  // a record's first try went unacknowledged (value 0)
    Progress,       // value: the programming percentage shown
    Ended,          // the attempt returned; value its result
};

using AttemptReporter = void (*)(AttemptFact fact, int value);

// Installs the listener (null: none).
void SetAttemptReporter(AttemptReporter reporter);
void ReportAttemptFact(AttemptFact fact, int value);
