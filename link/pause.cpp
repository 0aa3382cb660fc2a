// Every sleep of the core, told and then taken.
#include "link/pause.h"

#include "host/host.h"

void Pause(SleepReason reason, uint32_t ms) {
    TellSleep(reason, ms);
    HostSleep(ms);
}
