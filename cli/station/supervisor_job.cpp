// The job's texts of station mode.
#include "cli/station/supervisor_job.h"

#include "cli/station/supervisor_events.h"

namespace {
// Keeps sv.Job, the texts in force, and gives each attempt its own copy. StartJobTexts must run
// first, as it sets JobBase, which every read of the file is given; LookAtJobFile later reads
// again through ReadNow. A failed read leaves sv.Job alone, and unchanged texts raise no event.
void ReadNow(Supervisor& sv) {
    JobTexts texts;
    std::string why;
    if (!ReadJobFile(sv.Run->JobFilePath, sv.JobBase, &texts, &why)) {
        JobFileRefused(sv, why);
        return;
    }
    const JobTexts before = sv.Job;
    sv.Job = texts;
    if (!(texts == before)) JobTextsChanged(sv, before);
}
}  // namespace

void StartJobTexts(Supervisor& sv) {
    const Options& run = *sv.Run;
    sv.JobBase = {run.Operator ? run.Operator : "", run.Lot ? run.Lot : "", run.WorkOrder ? run.WorkOrder : ""};
    sv.Job = sv.JobBase;
    if (!run.JobFilePath) return;
    // Stamped before the read, so a later change to the file can still show against Last.
    sv.JobWatch.Last = StampOf(run.JobFilePath);
    sv.JobWatch.Settled = true;
    ReadNow(sv);
}

void LookAtJobFile(Supervisor& sv, uint32_t now, bool force) {
    if (!sv.Run->JobFilePath) return;
    // Unsigned subtraction stays right when the clock wraps: from 4294967290 to 10 is 16 ms.
    if (!force && uint32_t(now - sv.JobLookedMs) < JobFileLookMs) return;
    sv.JobLookedMs = now;
    const FileStamp stamp = StampOf(sv.Run->JobFilePath);
    if (force) {
        sv.JobWatch.Last = stamp;
        sv.JobWatch.Settled = true;
        ReadNow(sv);
        return;
    }
    switch (NextJobFileLook(&sv.JobWatch, stamp)) {
    case JobFileDue::Read:
        ReadNow(sv);
        break;
    case JobFileDue::Gone:
        JobFileRefused(sv, "is gone");
        break;
    case JobFileDue::Nothing:
        break;
    }
}

void TakeAttemptJob(Supervisor& sv, Station& s) {
    // A copy, so later changes to sv.Job do not reach this attempt.
    s.AttemptJob = sv.Job;
    s.AttemptJobTaken = true;
}

const JobTexts& AttemptJob(const Supervisor& sv, const Station& s) { return s.AttemptJobTaken ? s.AttemptJob : sv.Job; }
