// How long the core's pause of each reason is, from the named constants of
// the layers that sleep: for a front end that reports a pause that did not
// happen ("0 x 20 ms").
#pragma once
#include <cstdint>

#include "outlet/attempt_events.h"

uint32_t UsualPauseMs(SleepReason reason);
