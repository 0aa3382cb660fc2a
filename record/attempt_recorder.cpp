// Gathering an attempt's facts from its events.
#include "record/attempt_recorder.h"

#include <cstdio>
#include <cstring>

#include "record/identity_text.h"
#include "record/outcomes.h"

namespace {
void CopyText(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text); }

void NoteIdentity(AttemptRecorder& r, const ReadIdentity& id) {
    DeviceFacts& d = r.InBridge ? r.Facts.BridgedDevice : r.Facts.Device;
    if (d.Known) return;  // the first identity read is the device as it came
    d.Known = true;
    d.Number1 = id.Number1;
    d.Number2 = id.Number2;
    d.HardwareId = id.HardwareId;
    d.BootloaderId = id.BootloaderId;
    d.SoftwareVersion = id.SoftwareVersion;
    FormatIdentityText(d.Number1, d.Number2, d.HardwareId, d.BootloaderId, d.SoftwareVersion, d.IdText);
}

void NoteImage(AttemptRecorder& r, const ChosenImage& chosen) {
    ImageFacts& image = r.InBridge ? r.Facts.BridgedImage : r.Facts.Image;
    image.Chosen = true;
    static_assert(sizeof image.Name == sizeof chosen.Name && sizeof image.Sha256 == sizeof chosen.Sha256);
    std::memcpy(image.Name, chosen.Name, sizeof image.Name);
    image.Major = chosen.Major;
    image.Minor = chosen.Minor;
    std::memcpy(image.Sha256, chosen.Sha256, sizeof image.Sha256);
}

void Finish(AttemptRecorder& r, int outcome, Cause why) {
    r.Facts.Outcome = outcome;
    r.Facts.Why = why;
    r.Facts.EndedMs = r.Clocks.UtcMs();
    r.Facts.DurationMs = r.Clocks.MonotonicMs() - r.FoundAtMs;
}

void Listen(void* context, const AttemptEvent& e) { RecordAttemptEvent(static_cast<AttemptRecorder*>(context), e); }
}  // namespace

void RecordAttemptEvent(AttemptRecorder* recorder, const AttemptEvent& e) {
    AttemptRecorder& r = *recorder;
    switch (e.Kind) {
    case AttemptEventKind::AttemptStarted:
        r.Found = r.InBridge = false;
        break;
    case AttemptEventKind::AdapterOpened:
        CopyText(r.AdapterSerial, sizeof r.AdapterSerial, e.Adapter.SerialNumber);
        break;
    case AttemptEventKind::DeviceFound:
        r.Facts = {};
        if (e.Found.HasRecordId) FormatRecordId(e.Found.RecordId, r.Facts.RecordId);
        std::memcpy(r.Facts.TraceFile, r.TraceFile, sizeof r.Facts.TraceFile);
        std::memcpy(r.Facts.AdapterSerial, r.AdapterSerial, sizeof r.Facts.AdapterSerial);
        r.Facts.StartedMs = r.Clocks.UtcMs();
        r.FoundAtMs = r.Clocks.MonotonicMs();
        r.Found = true;
        break;
    case AttemptEventKind::IdentityRead:
        if (r.Found) NoteIdentity(r, e.Identity);
        break;
    case AttemptEventKind::BridgeTaken:
        r.InBridge = true;
        r.Facts.Bridged = true;
        r.Facts.BridgedOutcome = InterruptedOutcome;  // until its part ends
        break;
    case AttemptEventKind::BridgedDone:
        r.InBridge = false;
        r.Facts.BridgedOutcome = e.End.Result;
        break;
    case AttemptEventKind::ImageChosen:
        if (r.Found) NoteImage(r, e.Image);
        break;
    case AttemptEventKind::RecordSent:
        ++r.Facts.RecordsSent;
        break;
    case AttemptEventKind::RecordRetried:
        if (e.Record.Try == 1) ++r.Facts.Retries;  // records that needed more than one try
        break;
    case AttemptEventKind::Progress:
        r.Facts.Percent = e.Percent;
        break;
    case AttemptEventKind::AttemptEnded: {
        if (!r.Found) break;
        r.Found = false;
        if (r.InBridge) r.Facts.BridgedOutcome = e.End.Result;  // it ended behind the bridge
        r.InBridge = false;
        Finish(r, e.End.Result, e.End.Why);
        const AttemptFacts done = r.Facts;
        if (r.Ended) r.Ended(r.EndedContext, done);
        break;
    }
    default:
        break;
    }
}

void StartAttemptRecorder(AttemptRecorder* recorder, const RecorderClocks& clocks, RecorderEnded ended,
                          void* context) {
    *recorder = AttemptRecorder{};
    recorder->Clocks = clocks;
    recorder->Ended = ended;
    recorder->EndedContext = context;
}

void SetRecorderTraceFile(AttemptRecorder* recorder, const char* name) {
    CopyText(recorder->TraceFile, sizeof recorder->TraceFile, name ? name : "");
}

void ListenWithRecorder(AttemptRecorder* recorder) { AddAttemptListener(Listen, recorder); }

void StopAttemptRecorder(AttemptRecorder* recorder) {
    RemoveAttemptListener(Listen, recorder);
    recorder->Ended = nullptr;
}

bool AttemptSoFar(const AttemptRecorder* recorder, AttemptFacts* facts) {
    const AttemptRecorder& r = *recorder;
    if (!r.Found) return false;
    *facts = r.Facts;
    facts->EndedMs = r.Clocks.UtcMs();
    facts->DurationMs = r.Clocks.MonotonicMs() - r.FoundAtMs;
    return true;
}

bool TakeInterruptedAttempt(AttemptRecorder* recorder, AttemptFacts* facts) {
    AttemptRecorder& r = *recorder;
    if (!r.Found) return false;
    r.Found = false;
    if (r.InBridge) r.Facts.BridgedOutcome = InterruptedOutcome;
    r.InBridge = false;
    Finish(r, InterruptedOutcome, Cause::None);
    *facts = r.Facts;
    return true;
}
