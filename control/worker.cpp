// The update worker: attempts one after another, the outcome texts, the wait
// for the device to be unplugged and the question for the next device; and
// the reset of the whole core's state.
#include "control/worker.h"

#include "pane/status_pane.h"
#include "catalogue/catalogue.h"
#include "control/attempt.h"
#include "link/adapter.h"
#include "link/exchange.h"
#include "link/probe.h"
#include "outlet/attempt_report.h"
#include "host/host.h"
#include "protocol/identity.h"
#include "protocol/programming.h"

int RunReportedAttempt() {
    int r;
    do {
        r = RunUpdateAttempt();
        ReportAttemptFact(AttemptFact::Ended, r);
    } while (r == AttemptRepeat);  // nothing usable happened: start again without a word

    if (r != AttemptDone) {
        AppendStatusLine("Update error. Try again please.");
    } else {
        AppendStatusLine("");
        AppendStatusLine("Update done o.k.");
        AppendStatusLine("Disconnect device please.");
    }
    return r;
}

uint32_t UpdateWorker(void* /*parameter*/) {
    for (;;) {
        const int r = RunReportedAttempt();
        if (r != AttemptDone) HostSleep(AfterErrorPauseMs);  // the error text stays readable
        WaitForDisconnect();
        CloseAdapter();
        if (r != AttemptDone) continue;
        if (HostAskYesNo("Update another device?", "Update done o.k.") == AnswerYes) continue;
        HostPostExitCommand();
        return 0;
    }
}

void ResetCoreState() {
    MainWindow = nullptr;  // first: the pane's clear below must request no repaint
    ResetAdapterState();
    ResetExchangeState();
    ResetProbeState();
    ResetIdentityState();
    ResetProgrammingState();
    ResetCatalogue();
    ClearStatusPane();
}
