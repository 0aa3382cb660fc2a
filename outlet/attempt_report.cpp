// The attempt report's one listener.
#include "outlet/attempt_report.h"

namespace {
// Passes each fact synchronously to the one installed reporter, or drops it without one.
AttemptReporter Reporter = nullptr;
}

void SetAttemptReporter(AttemptReporter reporter) { Reporter = reporter; }

void ReportAttemptFact(AttemptFact fact, int value) {
    if (Reporter) Reporter(fact, value);
}
