// The state of one shipping run, shared by its loop (shipper.cpp) and by the
// rounds that follow the files and ship what is new in them (ship_rounds.cpp),
// and how the run speaks, keeps time and takes its stop.
#pragma once
#include <signal.h>

#include <cstdint>
#include <map>
#include <string>

#include "linebase/line_error.h"
#include "ship/database.h"
#include "ship/database_watch.h"
#include "ship/ship_batch.h"
#include "ship/options.h"
#include "ship/record_files.h"

struct Shipping {
    explicit Shipping(const ShipOptions& options) : Options(options) {}
    const ShipOptions& Options;
    Database Db;
    DatabaseWatch Watch;
    std::map<FileIdentity, TrackedFile> Files;
    bool HoldNamed = true;  // few enough files are named directly to hold them open
    std::map<std::string, LineError> Problems;        // this look's: path → its problem
    std::map<std::string, std::string> ProblemsSaid;  // path → the text said
    std::map<std::string, std::string> SkippedSaid;   // path → the text said
    ShipCounts Totals;
    bool FileTrouble = false;
};

// A line on stderr after the program's name, and before it the UTC time
// when stderr is no terminal (a log file, the journal).
void Say(const std::string& text);
// Says what is new in `now` (path → its problem) once, until it changes,
// each text followed by `tail`; with `forget`, what is no longer there is
// forgotten, to be said again if it comes back.
void TellOnce(std::map<std::string, std::string>* said, const std::map<std::string, LineError>& now,
              const std::string& tail, bool forget);

// The stop signals (SIGINT, SIGTERM, SIGHUP): kept blocked while the run goes
// on, and taken by Stopped only.
sigset_t StopSignals();
// True once a stop signal came; waits up to `waitMs` for one.
bool Stopped(int waitMs = 0);
// A monotonic clock in milliseconds.
int64_t NowMs();
