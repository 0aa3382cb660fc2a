// Every sleep of the core: told to the attempt's listeners with its reason,
// then asked of the host. A sleep may unwind with the host's stop.
#pragma once
#include <cstdint>

#include "outlet/attempt_events.h"

void Pause(SleepReason reason, uint32_t ms);
