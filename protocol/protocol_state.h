// The protocol's state: the connected device's identity, the final record
// kept back from the image last programmed, and why the last try of a
// request failed. One instance, Protocol, for the process. Program start: the
// values below.
#pragma once
#include <cstdint>

#include "outlet/attempt_events.h"
#include "protocol/identity.h"
#include "protocol/programming.h"

struct ProtocolState {
    // The five identity words of the connected device; all 0 while none is known.
    DeviceIdentityWords DeviceIdentity = {};
    // The final record of the image last programmed (Count 0: empty); the
    // attempt empties it before each programming run.
    KeptFinalRecord FinalRecord = {};
    // Where the kept final record stands in its image's walk, for its events.
    uint32_t FinalRecordIndex = 0;
    // Why the last failed try of a request failed (the identity request, a
    // record, the final record); the attempt reports it with its end.
    Cause LastTryCause = Cause::None;

    bool operator==(const ProtocolState&) const = default;
};
extern ProtocolState Protocol;

// Back to program start: no identity known, no final record kept.
void ResetProtocolState();
