// The cause of the last failed try.
#include "protocol/try_cause.h"

#include "link/exchange.h"

Cause LastTryCause = Cause::None;

Cause TryCause(bool accepted) { return accepted ? Cause::Refused : TransactCause; }
