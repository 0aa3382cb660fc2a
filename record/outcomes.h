// An attempt's outcome codes as a record of attempts tells them: each code's
// words and its class (done, repeated, up to date, not in the catalogue,
// failed, interrupted), one table for the record, the station overview's
// totals, the report and the database (docs/record.md shows it).
#pragma once

// The record's own outcome: an attempt past detection that a stop (or the
// death of its station) cut short. The core never returns it, and it is
// never an exit status.
constexpr int InterruptedOutcome = 300;

enum class OutcomeClass { Done, Repeated, UpToDate, NotInCatalogue, Failed, Interrupted };
constexpr int OutcomeClassCount = int(OutcomeClass::Interrupted) + 1;

struct OutcomeRow {
    int Code;
    const char* Words;  // the record's outcome_text
    OutcomeClass Class;
};
extern const OutcomeRow OutcomeTable[];
extern const int OutcomeCount;

// Whether the table holds `code`.
bool IsKnownOutcome(int code);
// The words of `code`, or "unknown result".
const char* OutcomeText(int code);
// The class of `code`; a code the table does not know counts as failed.
OutcomeClass OutcomeClassOf(int code);
// The class as the record and the report write it: "done", "repeated",
// "up_to_date", "not_in_catalogue", "failed", "interrupted".
const char* OutcomeClassName(OutcomeClass c);
