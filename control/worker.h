// The update worker: attempts one after another, their outcome, the unplug
// wait and the question for the next device.
#pragma once
#include <cstdint>

constexpr int ExitCommand = 105;
constexpr uint32_t AfterErrorPauseMs = 2000;

// The worker thread's procedure; returns 0 after the user declined another update.
uint32_t UpdateWorker(void* parameter);

// Attempts until one ends otherwise than with a silent repeat, then that
// attempt's outcome texts as the worker shows them. Returns its result (AttemptDone,
// else its failure code). The worker then pauses after a
// failure, waits for the unplug and closes the adapter; a front end that
// updates one device and ends calls this alone.
int RunReportedAttempt();

// Resets every subsystem's process-wide state to program start; for tests
// and for the front ends before they start the worker.
void ResetCoreState();
