// The cause of the last failed try.
#include "protocol/try_cause.h"

#include "link/link_state.h"

Cause TryCause(bool accepted) { return accepted ? Cause::Refused : Link.TransactCause; }
