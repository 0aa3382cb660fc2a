// One run of the core's worker for a room of the program (the single
// updater, a station): the worker loop, or with --once one reported attempt,
// and how it ended, the stops that unwind it turned into exit statuses the
// same way for every room. The adapter is closed at its end.
#pragma once
#include <string>

// How the run ended.
enum class WorkerEnd {
    Declined,         // the worker loop: the user wanted no further update
    AttemptReported,  // --once: the one reported attempt ended
    PortRefused,      // --once: the named port can never serve
    Stopped,          // the host's stop (a signal, a supervisor gone) unwound it
    NoResources,      // memory or a thread the attempt needed could not be had
};

struct WorkerRunEnd {
    WorkerEnd How;
    int Status;           // the exit status the run ends with
    std::string Failure;  // NoResources: what could not be had, in words
};

struct WorkerRun {
    bool Once = false;      // one reported attempt rather than the worker loop
    int StoppedStatus = 0;  // the status when the host's stop ended the run
    // Told how the run ended, on the worker thread before the adapter is
    // closed (a station records what was under way, or reports its status);
    // null: nothing to tell.
    void (*Ending)(void* context, const WorkerRunEnd& end) = nullptr;
    void* Context = nullptr;
};

// On the worker thread: runs it, tells its end, closes the adapter.
WorkerRunEnd RunWorker(const WorkerRun& run);
