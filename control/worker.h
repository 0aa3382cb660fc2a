// The update worker: attempts one after another, their outcome, the unplug
// wait and the question for the next device.
#pragma once
#include <cstdint>


constexpr uint32_t AfterErrorPauseMs = 2000;

// The worker loop, run on the worker thread: attempts until the user
// declines another update, who then has the program ended; returns 0.
uint32_t UpdateWorker();

#include "control/attempt.h"

// Attempts until one ends otherwise than with a silent repeat, then that
// attempt's outcome texts as the worker shows them (told as OutcomeShown).
// Returns its result. The worker then pauses after a failure, waits for the
// unplug (WaitingForUnplug, DeviceUnplugged), closes the adapter and asks
// (QuestionAsked, QuestionAnswered); a front end that updates one device and
// ends calls this alone.
AttemptResult RunReportedAttempt();

// Closes the adapter, if one is open: for a front end whose worker ended
// without the worker's own close (a stop, or a single attempt).
void CloseTheAdapter();
