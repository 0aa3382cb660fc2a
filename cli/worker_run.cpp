// The worker's run and the statuses of its ends.
#include "cli/worker_run.h"

#include <exception>

#include "cli/exit_status.h"
#include "cli/port_notice.h"
#include "cli/run_failure.h"
#include "control/worker.h"
#include "platform/posix/host_posix.h"

// Runs the worker loop or one reported attempt and folds every handled way out, a normal return or
// a caught exception, into a single WorkerRunEnd.
WorkerRunEnd RunWorker(const WorkerRun& run) {
    WorkerRunEnd end = {WorkerEnd::Stopped, run.StoppedStatus, {}};
    try {
        if (run.Once) end = {WorkerEnd::AttemptReported, ExitStatusOfAttempt(OutcomeCode(RunReportedAttempt())), {}};
        else end = {WorkerEnd::Declined, int(UpdateWorker()), {}};
    } catch (const HostStop&) {
        end = {WorkerEnd::Stopped, run.StoppedStatus, {}};
    } catch (const PortRefusedStop&) {
        end = {WorkerEnd::PortRefused, ExitPortRefused, {}};
    } catch (const std::exception& e) {
        end = {WorkerEnd::NoResources, ExitNoResources, FailureText(e)};
    }
    // Called outside the try, so Ending must not throw: an exception here would leave before
    // CloseTheAdapter.
    if (run.Ending) run.Ending(run.Context, end);
    CloseTheAdapter();
    return end;
}
