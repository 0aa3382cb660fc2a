// The attempt's events as the trace writes them, beside the driver calls.
#include "trace/trace_state.h"

#include "control/catalogue_facts.h"
#include "outlet/attempt_events.h"
#include "record/record_line.h"

namespace {
// The polls inside a wait sleep every few milliseconds; they are left out.
bool IsPoll(SleepReason r) {
    // Reasons are listed one by one and the rest fall to false, so a reason added later is traced
    // until it is named here.
    switch (r) {
    case SleepReason::AdapterPoll:
    case SleepReason::EchoPoll:
    case SleepReason::ReplyPoll:
    case SleepReason::ProbeRead:
    case SleepReason::DetectionTurn:
    case SleepReason::EchoWatchPoll:
        return true;
    default:
        return false;
    }
}

// The line an attempt that found its device begins with: the record id its
// record line carries (support greps both files for it), the station, the
// moment in UTC.
void BeginAttempt(LineTraceState& trace, const FoundDevice& found) {
    Line l(trace, "attempt record_id ");
    // "none" stays in place when the event brings no record id, so the field after record_id is
    // filled either way.
    char id[RecordIdSize] = "none";
    if (found.HasRecordId) FormatRecordId(found.RecordId, id);
    l.Text(id);
    l.Text(" station");
    // StartLineTrace stores "-" when it is given a null station, so an attempt line still has a
    // value here.
    l.Quoted(trace.Station.c_str(), trace.Station.size());
    l.Utc();
    l.End();
}
}  // namespace

// ListenForTrace registers this with the trace as its context, and StopLineTrace removes it by the
// same pair. Each event that isn't dropped becomes one line: the prefix, the words and fields of
// its kind, then the UTC time.
void HearForTrace(void* context, const AttemptEvent& e) {
    LineTraceState& trace = TraceOf(context);
    // This returns before a Line exists, so a dropped poll leaves nothing in the trace. The kind
    // is tested first because Pause belongs to SleepTold.
    if (e.Kind == AttemptEventKind::SleepTold && IsPoll(e.Pause.Reason)) return;
    // BeginAttempt's own Line ends before `l` is made, so the attempt line stands directly ahead
    // of its device_found event. Called after `l`, it would start a second line inside an
    // unfinished one.
    if (e.Kind == AttemptEventKind::DeviceFound) BeginAttempt(trace, e.Found);
    Line l(trace, "event ");
    // There is no default case: a kind without a case here would still write a line, holding just
    // the prefix and the time.
    switch (e.Kind) {
    case AttemptEventKind::AttemptStarted:
        l.Text("attempt_started");
        break;
    case AttemptEventKind::AdapterOpened:
        l.Text("adapter_opened serial");
        // sizeof gives the bound, so these fields must stay arrays; a pointer would pass its own
        // size instead.
        l.Quoted(e.Adapter.SerialNumber, sizeof e.Adapter.SerialNumber);
        l.Text(" description");
        l.Quoted(e.Adapter.Description, sizeof e.Adapter.Description);
        break;
    case AttemptEventKind::DeviceFound:
        l.Text("device_found");
        break;
    case AttemptEventKind::IdentityRead:
        l.Text("identity_read");
        l.Quoted(e.Identity.Text, sizeof e.Identity.Text);
        break;
    case AttemptEventKind::BridgeTaken:
        l.Text("bridge_taken");
        break;
    case AttemptEventKind::BridgedDone:
        l.Format("bridged_done result %llu", (unsigned long long)e.End.Result);
        l.Text(" cause ");
        l.Text(CauseName(e.End.Why));
        break;
    case AttemptEventKind::ImageChosen: {
        l.Format("image_chosen slot %llu", (unsigned long long)e.Image.Slot);
        l.Text(" name");
        l.Quoted(e.Image.Name, sizeof e.Image.Name);
        // Both parts are two hex digits: major 0x02 and minor 0x13 print as 02.13.
        l.Format(" version %02llX.%02llX sha256", e.Image.Major, e.Image.Minor);
        char hex[DigestTextSize];
        DigestText(e.Image.Sha256, hex);
        l.Text(" ");
        l.Text(hex);
        break;
    }
    // Sent and retried records share one layout, so their lines can be matched by index and try; a
    // retry adds its cause at the end.
    case AttemptEventKind::RecordSent:
    case AttemptEventKind::RecordRetried:
        l.Text(e.Kind == AttemptEventKind::RecordSent ? "record_sent" : "record_retried");
        l.Format(" index %llu kind %llu final %llu try %llu", e.Record.Index, e.Record.Kind, e.Record.Final ? 1 : 0,
                 e.Record.Try);
        if (e.Kind == AttemptEventKind::RecordRetried) {
            l.Text(" cause ");
            l.Text(CauseName(e.Record.Why));
        }
        break;
    case AttemptEventKind::TryUnanswered:
        l.Format("try_unanswered waited_ms %llu", e.Wait.WaitedMs);
        l.Text(" cause ");
        l.Text(CauseName(e.Wait.Why));
        break;
    case AttemptEventKind::SleepTold:
        // A sleep of 250 ms reads "sleep", the reason's name, then "ms 250".
        l.Text("sleep ");
        l.Text(SleepReasonName(e.Pause.Reason));
        l.Format(" ms %llu", e.Pause.Ms);
        break;
    case AttemptEventKind::Progress:
        l.Format("progress %llu", (unsigned long long)e.Percent);
        break;
    // Both kinds print the result and cause from End, so the two lines differ in their first word
    // alone.
    case AttemptEventKind::AttemptEnded:
    case AttemptEventKind::OutcomeShown:
        l.Text(e.Kind == AttemptEventKind::AttemptEnded ? "attempt_ended" : "outcome_shown");
        l.Format(" result %llu cause ", (unsigned long long)e.End.Result);
        l.Text(CauseName(e.End.Why));
        break;
    case AttemptEventKind::WaitingForUnplug:
        l.Text("waiting_for_unplug");
        break;
    case AttemptEventKind::DeviceUnplugged:
        l.Text("device_unplugged");
        break;
    case AttemptEventKind::QuestionAsked:
        l.Text("question_asked");
        break;
    case AttemptEventKind::QuestionAnswered:
        l.Format("question_answered %llu", (unsigned long long)e.Answer);
        break;
    }
    // The time comes after the switch, so it follows the fields of whichever kind was written.
    l.Utc();
    l.End(true);
}
