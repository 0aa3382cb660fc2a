// What the supervisor keeps while station mode runs: each station's
// process, pipes and view, and the run's own state (stopping, the record,
// the program it starts its stations from), in one struct that every part
// of the supervisor is handed.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "cli/options.h"
#include "cli/ports.h"
#include "cli/station/attempt_hook.h"
#include "cli/station/scanner.h"
#include "cli/station/job_file.h"
#include "cli/station/overview.h"
#include "cli/station/record.h"
#include "cli/station/station_pipe.h"
#include "cli/station/supervisor_rules.h"
#include "record/attempt_record.h"
#include "record/record_writer.h"

// A station's process that cannot become the station ends so, as a shell
// reports a program it cannot run.
constexpr int StationNotStarted = 127;

struct Station {
    char Name[StationNameSize];
    StationView View;
    StationWatch Watch;
    pid_t Pid = -1;
    int ReportFd = -1, AckFd = -1;
    FrameReader Reader;
    int Status = 0;  // with --once: the station's exit status once Finished
    // The attempt under way as it last reported it, and when that came (on
    // the monotonic clock): recorded as interrupted should the station end
    // before it sends the attempt itself.
    bool HasSoFar = false;
    AttemptFacts SoFar;
    uint32_t SoFarAtMs = 0;
    std::string TracePath;  // --trace DIR: the station's file in it
    // The job's texts in force when the attempt under way found its device:
    // its record line's.
    JobTexts AttemptJob;
    bool AttemptJobTaken = false;
    // What the station's process said it could not get before it ended, and
    // what its previous start could not get: the same twice in a row ends
    // station mode rather than starting it for ever.
    std::string Failure, LastFailure;
    // Its adapter missing since (monotonic), for the event of its return.
    bool AdapterMissing = false;
    uint32_t AdapterMissingMs = 0;
    std::string LastRefusal;  // the port refusal recorded last, recorded once
    StationHook Hook;  // --on-attempt: the hook running and the one waiting
    StationScanner Scanner;  // --scanner: its device and the scans for its units
};
struct Supervisor {
    const Options* Run = nullptr;  // the command line, for the record's context
    Station Stations[MaxStations];
    int StationCount = 0;
    StationView Views[MaxStations];  // the overview's copy, in station order
    bool Dirty = true;               // the overview is to be drawn again
    RecordFile Record;
    bool Recording = false;
    RecordWriter Writer;  // what every line of this run says of its writer, and the line
    // The job's texts now: the command line's, and --job-file's once read.
    JobTexts JobBase, Job;
    JobFileWatch JobWatch;
    uint32_t JobLookedMs = 0;
    // Stopping: after the units in progress (a drain), then perhaps at once.
    bool Draining = false;
    int DrainCode = 0;  // the status of the signal that asked for the drain
    uint32_t DrainStartedMs = 0;
    uint32_t DrainLimitMs = 0;  // --drain-timeout
    bool Stopping = false;      // at once
    int StopCode = 0;
    uint32_t StopStartedMs = 0;
    int FatalCode = -1;  // set once station mode must end (the record failed)
    std::string FatalMessage;  // why, as the notice said it
    bool RecordFailed = false;  // no line goes to the record any more
    std::string SelfPath;  // the stations' name in a process list
    int SelfFd = -1;  // the running program, opened at the start: stations are started from it
};
