// Why the last failed try of a request failed (the identity request, a
// record, the final record): the exchange's own cause, or Refused for a
// valid reply with another code. The attempt reports it with its end.
#pragma once
#include "outlet/attempt_events.h"

// The cause of a try whose exchange ended with `accepted` (a reply frame was
// taken) but whose reply was not the one wanted: Refused; otherwise the
// exchange's own cause.
Cause TryCause(bool accepted);
