// A station's scanner's events, each noticed here, in one place, and shown
// as a notice above the overview (or a line of the log).
#pragma once
#include <cstddef>
#include <string>

#include "cli/station/supervisor_state.h"

// A scan was taken: it is for the station's next device.
void UnitScanned(Supervisor& sv, Station& s, const char* serial);
// A line from the scanner is refused (`text`: its start as it came,
// `length` its bytes); the station goes on.
void ScanRefused(Supervisor& sv, Station& s, const char* text, size_t length);
// The scanner is not there (`why`), at the start or since: it is waited for.
void ScannerAbsent(Supervisor& sv, Station& s, const std::string& why);
// --require-scan: the station waits for its unit's scan (its row says so
// on a terminal; a log gets a line).
void ScanAwaited(Supervisor& sv, Station& s);
// The scanner is open (again).
void ScannerOpened(Supervisor& sv, Station& s);
