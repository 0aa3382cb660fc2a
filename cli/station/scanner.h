// A station's barcode scanner (--scanner PATH after its --port): a serial
// scanner's tty (USB-CDC or USB-serial, one line per scan), opened by the
// supervisor with the same checks and lock as an adapter's port, in raw
// mode, read in the supervisor's loop. Each scan is given to the station's
// next device (cli/station/scan_rules.h) and reaches its attempts' record
// lines as `unit_serial`. A scanner not there yet, or unplugged, is waited
// for; one that can never serve ends station mode at its start.
#pragma once
#include <cstdint>
#include <string>

#include "cli/station/scan_rules.h"
#include "platform/linux/tty_port.h"

struct Supervisor;
struct Station;

struct StationScanner {
    const char* Path = nullptr;  // null: the station has none
    int Fd = -1;
    PortLock Lock;
    ScanLine Line;
    UnitScan Scan;
    uint32_t LookedMs = 0;  // when it was last looked for, while it is not there
    bool SaidAbsent = false;
    bool Wanted = false;  // --require-scan: the station's process waits for its unit's scan
};

// At the start: every station's scanner opened, or waited for. False with a
// one-line message in `failure` when one can never serve.
bool OpenScanners(Supervisor& sv, std::string* failure);
// On every turn of the loop: a scanner not there looked for again.
void LookAtScanners(Supervisor& sv, uint32_t nowMs);
// The scanner's descriptor has something (or has gone): its scans taken.
void ReadScanner(Supervisor& sv, Station& s);
// A station waiting for its unit's scan is told once the unit has one.
void GrantScanIfDue(Station& s);
// The station's row shows the serial its next attempt takes: the unit's
// under way, else the one scanned for the next device; called once a scan
// came, a device was found or an attempt's line was written.
void ShowUnitScan(Supervisor& sv, Station& s);
// The scanners closed and their locks released.
void CloseScanners(Supervisor& sv);
