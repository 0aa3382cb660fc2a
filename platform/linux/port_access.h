// What a path named as the adapter is, found before anything opens it (opening
// some devices has effects of its own): not there (yet), a tty this user may
// open, or something that can never serve, with the reason.
#pragma once
#include <cstddef>

enum class PortState {
    Ready,             // a tty this user may open and nobody holds
    Missing,           // not there (yet): an adapter not plugged in
    NotTerminal,       // a file, a directory, a FIFO, a device of another kind
    PermissionDenied,  // a tty this user may not open
    InUse,             // another program holds its lock
    TooLong,           // the system cannot open the path whole
};

struct PortVerdict {
    PortState State;
    long HolderPid;     // InUse: the holder's process id, 0 when unknown
    char Reason[256];   // one line, naming the path; empty when Ready
};

// What to do about a permission denied, in the pane, on stderr and in the manual.
extern const char DeviceAccessHint[];

PortVerdict CheckPortPath(const char* path);
