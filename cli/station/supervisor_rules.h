// The supervisor's rules for its stations, apart from processes and clocks
// so that tests can drive them with made-up times: when a station is started
// (again), when a silent one is given up, and the exit status of --once.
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
