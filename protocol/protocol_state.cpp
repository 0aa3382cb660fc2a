// The protocol's state.
#include "protocol/protocol_state.h"

ProtocolState Protocol;

void ResetProtocolState() { Protocol = {}; }
