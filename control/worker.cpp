// The update worker: attempts one after another, the outcome texts, the wait
// for the device to be unplugged and the question for the next device.
#include "control/worker.h"

#include "pane/status_pane.h"
#include "catalogue/catalogue.h"
#include "control/attempt.h"
#include "link/adapter.h"
#include "link/exchange.h"
#include "link/probe.h"
#include "link/pause.h"
#include "host/host.h"
#include "outlet/attempt_events.h"
#include "protocol/identity.h"
#include "protocol/programming.h"

AttemptResult RunReportedAttempt() {
    AttemptResult r;
    do {
        r = RunUpdateAttempt();
    } while (r == AttemptResult::AttemptRepeat);  // nothing usable happened: start again without a word

    if (r != AttemptResult::AttemptDone) {
        AppendStatusLine("Update error. Try again please.");
    } else {
        AppendStatusLine("");
        AppendStatusLine("Update done o.k.");
        AppendStatusLine("Disconnect device please.");
    }
    TellEnd(AttemptEventKind::OutcomeShown, OutcomeCode(r), Cause::None);
    return r;
}

void CloseTheAdapter() { CloseAdapter(); }

uint32_t UpdateWorker() {
    for (;;) {
        const AttemptResult r = RunReportedAttempt();
        if (r != AttemptResult::AttemptDone) Pause(SleepReason::AfterErrorPause, AfterErrorPauseMs);  // the error text stays readable
        TellStep(AttemptEventKind::WaitingForUnplug);
        WaitForDisconnect();
        TellStep(AttemptEventKind::DeviceUnplugged);
        CloseAdapter();
        if (r != AttemptResult::AttemptDone) continue;
        TellStep(AttemptEventKind::QuestionAsked);
        const int answer = HostAskYesNo("Update another device?", "Update done o.k.");
        AttemptEvent answered{};
        answered.Kind = AttemptEventKind::QuestionAnswered;
        answered.Answer = answer;
        Tell(answered);
        if (answer == AnswerYes) continue;
        HostEndProgram();
        return 0;
    }
}
