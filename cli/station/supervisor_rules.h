// The supervisor's rules for its stations, apart from processes and clocks
// so that tests can drive them with made-up times: when a station is started
// (again), when a silent one is given up, how station mode stops (after the
// units in progress, or at once), and its exit status.
#pragma once
#include <cstdint>

// A station that sends nothing for this long is killed and started again;
// a working one reports at least twice a second.
constexpr uint32_t SilenceLimitMs = 10000;
// A station that ended is started again after this pause, so that one that
// dies at once does not take the machine with it.
constexpr uint32_t RestartDelayMs = 1000;

struct StationWatch {
    bool Running = false;   // its process exists
    bool Finished = false;  // with --once: its attempt is done, it is not started again
    bool Killed = false;    // given up for its silence; its end is awaited
    bool EverStarted = false;
    uint32_t LastHeardMs = 0;  // when its last frame was sent (or its start, or the supervisor's own stall)
    uint32_t EndedMs = 0;      // when its process ended
};

enum class WatchAction { None, Start, KillSilent };

// What is due for the station at `nowMs` (differences taken modulo 2^32).
WatchAction NextWatchAction(const StationWatch& watch, uint32_t nowMs);

void WatchStarted(StationWatch* watch, uint32_t nowMs);
// A frame sent at `sentMs` was read; one sent before the last heard of
// changes nothing.
void WatchHeard(StationWatch* watch, uint32_t sentMs);
// The supervisor itself did not listen until `nowMs` (it was stopped, or
// could not run): the station's silence counts from then.
void WatchExcused(StationWatch* watch, uint32_t nowMs);
void WatchKilled(StationWatch* watch);
void WatchEnded(StationWatch* watch, uint32_t nowMs);

// With --once: 0 when every station's update finished, else the status of the
// first station, in the order given, whose attempt did not.
int OnceExitStatus(const int* statuses, int count);

// ---- Stopping -------------------------------------------------------------------
// How far station mode is in stopping: not at all; draining (no station
// starts a new attempt, the units in progress are finished and recorded);
// at once (the stations are stopped between exchanges, a cut unit recorded
// as interrupted).
enum class StopStage { Running, Draining, AtOnce };

// What a signal asks of station mode at `stage`: Ctrl-C and SIGTERM a drain
// first, then a stop at once; a hang-up (a closed terminal or connection)
// and SIGQUIT a stop at once; any of them during a stop at once the
// stations killed, since they are not to be waited for any longer.
enum class StopAsk { Drain, AtOnce, Kill };
StopAsk StopAskedBy(int sig, StopStage stage);

// The drain that began at `startedMs` has had its `limitMs`.
bool DrainTimeUp(uint32_t startedMs, uint32_t limitMs, uint32_t nowMs);

// How a station of a run with --once ended: its attempt done (Finished, with
// the status of its outcome) or stopped before it found a device.
struct OnceEnd {
    bool Finished;
    int Status;
};
// The exit status of station mode once a drain has finished: 0; with --once
// that of the first station, in the order given, whose update did not
// finish, a station stopped before its device was found counting with
// `drainStatus` (the status of the signal that asked for the drain).
int DrainedExitStatus(bool once, const OnceEnd* stations, int count, int drainStatus);
