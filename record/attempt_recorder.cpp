// Gathering an attempt's facts from its events.
#include "record/attempt_recorder.h"

#include <cstdio>
#include <cstring>

#include "record/outcomes.h"

namespace {
RecorderClocks Clocks = {};
void (*Ended)(const AttemptFacts&) = nullptr;

// Cleared when a device is found, not when an attempt starts, so the previous attempt's facts stay
// here until then.
AttemptFacts Facts;
// Set by DeviceFound and cleared by the attempt's end or by TakeInterruptedAttempt, whichever
// comes first, so that one attempt is handed out once.
bool Found = false;     // the attempt under way got past detection
bool InBridge = false;  // what is told now concerns the device behind the bridge
uint32_t FoundAtMs = 0;
// Kept apart from Facts because DeviceFound clears Facts and then copies the serial number in from
// here.
char AdapterSerial[AdapterSerialSize];

void CopyText(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text); }

void NoteIdentity(const ReadIdentity& id) {
    DeviceFacts& d = InBridge ? Facts.BridgedDevice : Facts.Device;
    // Later reads, such as one after programming, must not replace the version the device arrived
    // with.
    if (d.Known) return;  // the first identity read is the device as it came
    d.Known = true;
    d.Number1 = id.Number1;
    d.Number2 = id.Number2;
    d.HardwareId = id.HardwareId;
    d.BootloaderId = id.BootloaderId;
    d.SoftwareVersion = id.SoftwareVersion;
    CopyText(d.IdText, sizeof d.IdText, id.Text);
}

void NoteImage(const ChosenImage& chosen) {
    ImageFacts& image = InBridge ? Facts.BridgedImage : Facts.Image;
    image.Chosen = true;
    // The copies below take the destination's size, so a differing source array would be overread
    // or cut short.
    static_assert(sizeof image.Name == sizeof chosen.Name && sizeof image.Sha256 == sizeof chosen.Sha256);
    std::memcpy(image.Name, chosen.Name, sizeof image.Name);
    image.Major = chosen.Major;
    image.Minor = chosen.Minor;
    std::memcpy(image.Sha256, chosen.Sha256, sizeof image.Sha256);
}

void Finish(int outcome, Cause why) {
    Facts.Outcome = outcome;
    Facts.Why = why;
    Facts.EndedMs = Clocks.UtcMs();
    // Unsigned subtraction survives one wrap of the clock: found at 0xFFFFFFF0 and ended at 0x10
    // gives 32 ms.
    Facts.DurationMs = Clocks.MonotonicMs() - FoundAtMs;
}

void Listen(const AttemptEvent& e) {
    switch (e.Kind) {
    case AttemptEventKind::AttemptStarted:
        Found = InBridge = false;
        break;
    case AttemptEventKind::AdapterOpened:
        CopyText(AdapterSerial, sizeof AdapterSerial, e.Adapter.SerialNumber);
        break;
    case AttemptEventKind::DeviceFound:
        Facts = {};
        std::memcpy(Facts.AdapterSerial, AdapterSerial, sizeof Facts.AdapterSerial);
        Facts.StartedMs = Clocks.UtcMs();
        FoundAtMs = Clocks.MonotonicMs();
        Found = true;
        break;
    case AttemptEventKind::IdentityRead:
        if (Found) NoteIdentity(e.Identity);
        break;
    case AttemptEventKind::BridgeTaken:
        InBridge = true;
        Facts.Bridged = true;
        // Stands if the attempt is cut short behind the bridge; BridgedDone or AttemptEnded
        // overwrites it.
        Facts.BridgedOutcome = InterruptedOutcome;  // until its part ends
        break;
    case AttemptEventKind::BridgedDone:
        InBridge = false;
        Facts.BridgedOutcome = e.End.Result;
        break;
    case AttemptEventKind::ImageChosen:
        if (Found) NoteImage(e.Image);
        break;
    case AttemptEventKind::RecordSent:
        ++Facts.RecordsSent;
        break;
    case AttemptEventKind::RecordRetried:
        // Counting just the first failed try makes a record that fails tries 1, 2 and 3 add one,
        // not three.
        if (e.Record.Try == 1) ++Facts.Retries;  // records that needed more than one try
        break;
    case AttemptEventKind::Progress:
        Facts.Percent = e.Percent;
        break;
    case AttemptEventKind::AttemptEnded: {
        if (!Found) break;
        // Cleared before the callback, which may unwind; a later TakeInterruptedAttempt then finds
        // nothing to record a second time.
        Found = false;
        if (InBridge) Facts.BridgedOutcome = e.End.Result;  // it ended behind the bridge
        InBridge = false;
        Finish(e.End.Result, e.End.Why);
        // The callback gets a copy, separate from the Facts that the next attempt will clear.
        const AttemptFacts done = Facts;
        if (Ended) Ended(done);
        break;
    }
    default:
        break;
    }
}
}  // namespace

void StartAttemptRecorder(const RecorderClocks& clocks, void (*ended)(const AttemptFacts& facts)) {
    Clocks = clocks;
    Ended = ended;
    Found = InBridge = false;
    AdapterSerial[0] = '\0';
    // Attached last, so that the first event already finds the clocks and the cleared state.
    AddAttemptListener(Listen);
}

void StopAttemptRecorder() {
    RemoveAttemptListener(Listen);
    Ended = nullptr;
}

// Fills in the times on the caller's copy alone, so it can be called repeatedly. Outcome and Why
// are still zeroed there and tell nothing yet.
bool AttemptSoFar(AttemptFacts* facts) {
    if (!Found) return false;
    *facts = Facts;
    facts->EndedMs = Clocks.UtcMs();
    facts->DurationMs = Clocks.MonotonicMs() - FoundAtMs;
    return true;
}

bool TakeInterruptedAttempt(AttemptFacts* facts) {
    if (!Found) return false;
    // An AttemptEnded arriving after this is ignored, as Found is already false.
    Found = false;
    if (InBridge) Facts.BridgedOutcome = InterruptedOutcome;
    InBridge = false;
    Finish(InterruptedOutcome, Cause::None);
    *facts = Facts;
    return true;
}
