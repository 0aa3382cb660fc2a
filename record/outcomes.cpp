// Outcome codes as the record reads them.
#include "record/outcomes.h"

bool IsKnownOutcome(int code) { return FindOutcome(code) != nullptr; }

const char* OutcomeText(int code) {
    const OutcomeRow* row = FindOutcome(code);
    return row ? row->Words : "unknown result";
}

OutcomeClass OutcomeClassOf(int code) {
    const OutcomeRow* row = FindOutcome(code);
    return row ? row->Class : OutcomeClass::Failed;
}
