// The attempt's facts for its record, gathered from the attempt's events
// (outlet/attempt_events.h), never from the core's state: one listener for
// the Linux station and the Windows program alike. An attempt counts from
// its detection: one that finds no device is not recorded. Its record id is
// the one its DeviceFound carries.
#pragma once
#include <cstdint>

#include "outlet/attempt_events.h"
#include "record/attempt_record.h"

// The clocks the facts are timed with: UTC in milliseconds since 1970, and
// a monotonic millisecond count (wrapping) for the attempt's seconds.
struct RecorderClocks {
    int64_t (*UtcMs)();
    uint32_t (*MonotonicMs)();
};

// Called on the worker thread, inside the attempt's end, with the facts of
// each attempt past detection; it may unwind with the host's stop, as any
// listener may.
using RecorderEnded = void (*)(void* context, const AttemptFacts& facts);

// The recorder's state: the attempt under way and what is known of it so
// far. Owned by whoever starts the recorder.
struct AttemptRecorder {
    RecorderClocks Clocks = {};
    RecorderEnded Ended = nullptr;
    void* EndedContext = nullptr;
    AttemptFacts Facts = {};
    bool Found = false;     // the attempt under way got past detection
    bool InBridge = false;  // what is told now concerns the device behind the bridge
    uint32_t FoundAtMs = 0;
    char AdapterSerial[AdapterSerialSize] = {};  // of the adapter opened last
    char TraceFile[TraceFileNameSize] = {};      // named by every attempt's facts
};

// Readies the recorder: no attempt under way, `ended` told each one that ends.
void StartAttemptRecorder(AttemptRecorder* recorder, const RecorderClocks& clocks, RecorderEnded ended,
                          void* context);
// The trace file each attempt from now on names (its name within the trace
// folder), or null for none.
void SetRecorderTraceFile(AttemptRecorder* recorder, const char* name);
// Takes one of the attempt's events: for a listener of the front end's own
// that calls the recorder inside it.
void RecordAttemptEvent(AttemptRecorder* recorder, const AttemptEvent& event);
// The recorder as a listener of its own (its context the recorder), attached
// and detached again.
void ListenWithRecorder(AttemptRecorder* recorder);
void StopAttemptRecorder(AttemptRecorder* recorder);

// An attempt past detection that has not ended: true with its facts so far,
// ended now as interrupted (InterruptedOutcome, no cause). False when no
// attempt is under way; the attempt is then forgotten either way, so that it
// is recorded once.
bool TakeInterruptedAttempt(AttemptRecorder* recorder, AttemptFacts* facts);
// The facts of the attempt under way so far, without ending it, its end and
// seconds taken as of now; false when none is (for a station that reports
// how far it came).
bool AttemptSoFar(const AttemptRecorder* recorder, AttemptFacts* facts);
