// An outcome code as a record line holds it: its words and its class from
// the one table (control/outcomes.h), and what a code the table does not
// know counts as (a line of another version, or of another program).
#pragma once
#include "control/outcomes.h"

// Whether the table holds `code`.
bool IsKnownOutcome(int code);
// The words of `code`, or "unknown result".
const char* OutcomeText(int code);
// The class of `code`; a code the table does not know counts as failed.
OutcomeClass OutcomeClassOf(int code);
