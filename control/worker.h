// The update worker: attempts one after another, their outcome, the unplug
// wait and the question for the next device.
#pragma once
#include <cstdint>

constexpr int ExitCommand = 105;
constexpr uint32_t AfterErrorPauseMs = 2000;

// The worker thread's procedure; returns 0 after the user declined another update.
uint32_t UpdateWorker(void* parameter);

// One round of the worker: attempts until one ends otherwise than with a
// silent repeat, its outcome texts, the wait until the device is unplugged
// and the adapter closed. Returns that attempt's result (0 the update is done,
// else its failure code). Front ends that update one device and end use it.
int RunReportedAttempt();

// Resets every subsystem's process-wide state to program start; for tests
// and for the front ends before they start the worker.
void ResetCoreState();
