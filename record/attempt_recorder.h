// The attempt's facts for its record, gathered from the attempt's events
// (outlet/attempt_events.h), never from the core's state: one listener for
// the Linux station and the Windows program alike. An attempt counts from
// its detection: one that finds no device is not recorded.
#pragma once
#include <cstdint>

#include "record/attempt_record.h"

// The clocks the facts are timed with: UTC in milliseconds since 1970, and
// a monotonic millisecond count (wrapping) for the attempt's seconds.
struct RecorderClocks {
    int64_t (*UtcMs)();
    uint32_t (*MonotonicMs)();
};

// Attaches the listener. `ended` is called on the worker thread, inside the
// attempt's end, with the facts of each attempt past detection; it may
// unwind with the host's stop, as any listener may.
void StartAttemptRecorder(const RecorderClocks& clocks, void (*ended)(const AttemptFacts& facts));
void StopAttemptRecorder();

// An attempt past detection that has not ended: true with its facts so far,
// ended now as interrupted (InterruptedOutcome, no cause). False when no
// attempt is under way; the attempt is then forgotten either way, so that it
// is recorded once.
bool TakeInterruptedAttempt(AttemptFacts* facts);
// The facts of the attempt under way so far, without ending it, its end and
// seconds taken as of now; false when none is (for a station that reports
// how far it came).
bool AttemptSoFar(AttemptFacts* facts);
