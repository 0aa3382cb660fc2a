// The rules of a station's barcode scanner, apart from devices so that
// tests can feed them bytes and attempts: the scanner's bytes cut into
// scans (one a line, ended by CR or LF), and which attempts a scan belongs
// to: the next device's, its silent repeats included, until one of its
// attempts that is not a silent repeat ends.
#pragma once
#include <cstddef>

#include "record/attempt_record.h"

// A scan's text: at most MaxOutsideText printable ASCII characters.
constexpr size_t ScanTextSize = MaxOutsideText + 1;

// The line being read from the scanner.
struct ScanLine {
    char Text[ScanTextSize] = {};
    size_t Length = 0;  // bytes of the line so far, the ones past Text's room counted too
    bool Bad = false;   // a byte that is not printable ASCII
};

enum class ScanRead { Nothing, Scan, Refused };
// Takes one byte. At the end of a line that holds anything: Scan, with the
// text in `out`, or Refused (too long, or not printable ASCII), with the
// start of what came in `out` (each byte as it came, at most 64). An empty
// line (the LF of a CR LF too) is Nothing.
ScanRead FeedScanByte(ScanLine* line, char byte, char out[ScanTextSize], size_t* length);

// Which scan a station's attempts take.
struct UnitScan {
    char Waiting[ScanTextSize] = {};  // scanned, for the next device found
    char Unit[ScanTextSize] = {};     // the unit under way's, or after its silent repeat
};

// A scan came: it waits for the next device, in the place of one that
// waited before.
void ScanArrived(UnitScan* scan, const char* text);
// The attempt has found its device: a unit without its scan takes the
// waiting one.
void ScanDeviceFound(UnitScan* scan);
// The attempt's unit serial for its record line (empty for none).
const char* AttemptUnitSerial(const UnitScan& scan);
// The next attempt has its unit's scan: one waits for the next device, or
// the unit under way keeps its own after a silent repeat.
bool UnitScanHeld(const UnitScan& scan);
// The attempt's line is written: an attempt that is not a silent repeat
// ends the unit's scan.
void ScanAttemptEnded(UnitScan* scan, bool silentRepeat);
