// The outcome table.
#include "record/outcomes.h"

#include "control/attempt.h"

// Rows are found by their code, not their position, so they may be reordered, but codes must
// differ: the first match hides any later one.
const OutcomeRow OutcomeTable[] = {
    {AttemptDone, "the update finished", OutcomeClass::Done},
    {AttemptRepeat, "the device was lost before the attempt ended; the attempt starts again", OutcomeClass::Repeated},
    {FinalRecordUnacknowledged, "the device did not acknowledge the final record", OutcomeClass::Failed},
    {DeviceIdentityNotRead, "the device's identity could not be read", OutcomeClass::Failed},
    {BridgeNotTakenCode, "the bridge request was not answered", OutcomeClass::Failed},
    {DeviceListFailedCode, "the adapter's device list could not be created", OutcomeClass::Failed},
    {AdapterOpenFailedCode, "the adapter could not be opened", OutcomeClass::Failed},
    {NoImageForDevice, "the catalogue has no firmware for the device", OutcomeClass::NotInCatalogue},
    {DeviceAlreadyUpToDate, "the device is up to date", OutcomeClass::UpToDate},
    {FirmwareRecordRefused, "a record of the firmware was not accepted", OutcomeClass::Failed},
    {InterruptedOutcome, "the attempt was interrupted before it ended", OutcomeClass::Interrupted},
};
// Computed here because the header declares the array without its size, so other files cannot use
// sizeof on it.
const int OutcomeCount = int(sizeof OutcomeTable / sizeof OutcomeTable[0]);

namespace {
// Returns null for a code without a row, and each caller supplies its own fallback.
const OutcomeRow* RowOf(int code) {
    for (const OutcomeRow& row : OutcomeTable)
        if (row.Code == code) return &row;
    return nullptr;
}
}  // namespace

bool IsKnownOutcome(int code) { return RowOf(code) != nullptr; }

const char* OutcomeText(int code) {
    const OutcomeRow* row = RowOf(code);
    return row ? row->Words : "unknown result";
}

OutcomeClass OutcomeClassOf(int code) {
    const OutcomeRow* row = RowOf(code);
    // An unknown code counts as failed, so it still lands in a class and is not taken for a
    // success.
    return row ? row->Class : OutcomeClass::Failed;
}

// The switch has no default, which lets a compiler warn when a new class lacks a name; the last
// return serves values outside the enumerators.
const char* OutcomeClassName(OutcomeClass c) {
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
