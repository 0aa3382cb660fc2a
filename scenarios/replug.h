// The technician of zepran-devsim --replug-after: once a device's attempt is
// over, it is unplugged, and a moment later the next device comes. The
// device cannot hear the program's outcome; what it sees is that requests
// stop: the program only probes while it waits for the unplug, and within
// an attempt no two requests lie as far apart as ReplugShortestMs.
#pragma once
#include <cstdint>

// The quiet after the device's last request that ends its attempt, at
// least: longer than the slow record's reply timeout (4 s) and the pause
// after it, the widest gap between two requests of one attempt.
constexpr uint32_t ReplugShortestMs = 5000;
// From the unplug to the next device: long enough for the program to see
// the device gone (three probes unanswered) before a new one answers.
constexpr uint32_t ReplugNextDeviceMs = 2000;

struct Replug {
    uint32_t AfterMs;                 // the quiet after the last request
    void (*PlugNext)(void* context);  // puts the next device on the line
    void* Context;
    uint64_t LastRequestMs = 0;  // when the device on the line last saw a request
};

// Takes the simulator's request hook (sim::SetRequestHook) for the technician;
// `replug` lives as long as the simulator runs.
void StartReplug(Replug* replug);
