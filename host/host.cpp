// Dispatch of the host seam to the installed services.
#include "host/host.h"

// Forwards each host call straight through the table given to InstallHost. The pointer starts null
// and is not checked here, so a front end must install a table with every service filled before
// the core's first call.
HostWindow MainWindow = nullptr;

namespace {
const HostServices* Host = nullptr;
}

void InstallHost(const HostServices* services) { Host = services; }
const HostServices* InstalledHost() { return Host; }

uint32_t HostTickCount() { return Host->TickCount(); }
void HostSleep(uint32_t ms) { Host->SleepMs(ms); }
void HostRequestRepaint() { Host->RequestRepaint(); }
int HostAskYesNo(const char* text, const char* caption) { return Host->AskYesNo(text, caption); }
void HostShowError(const char* text, const char* caption) { Host->ShowError(text, caption); }
void HostPostExitCommand() { Host->PostExitCommand(); }
bool HostProbeSerialPort(unsigned n) { return Host->ProbeSerialPort(n); }
