// Dispatch of the host seam to the installed services, with their context.
#include "host/host.h"

#include "host/host_state.h"

HostSeamState HostSeam;

void InstallHost(const HostServices* services, void* context) {
    HostSeam.Services = services;
    HostSeam.Context = services ? context : nullptr;
}
const HostServices* InstalledHost() { return HostSeam.Services; }
void* InstalledHostContext() { return HostSeam.Context; }

uint32_t HostTickCount() { return HostSeam.Services->TickCount(HostSeam.Context); }
void HostSleep(uint32_t ms) { HostSeam.Services->SleepMs(HostSeam.Context, ms); }
// The pane asks after every write; before any host is installed there is
// nothing to draw it on.
void HostRequestRepaint() {
    if (HostSeam.Services) HostSeam.Services->RequestRepaint(HostSeam.Context);
}
int HostAskYesNo(const char* text, const char* caption) {
    return HostSeam.Services->AskYesNo(HostSeam.Context, text, caption);
}
void HostShowError(const char* text, const char* caption) {
    HostSeam.Services->ShowError(HostSeam.Context, text, caption);
}
void HostEndProgram() { HostSeam.Services->EndProgram(HostSeam.Context); }
bool HostProbeSerialPort(unsigned n) { return HostSeam.Services->ProbeSerialPort(HostSeam.Context, n); }
