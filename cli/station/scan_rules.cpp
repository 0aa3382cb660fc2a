// A station's scans: the scanner's lines, and the attempts they belong to.
#include "cli/station/scan_rules.h"

#include <cstdio>
#include <cstring>

ScanRead FeedScanByte(ScanLine* line, char byte, char out[ScanTextSize], size_t* length) {
    if (byte != '\r' && byte != '\n') {
        const unsigned char b = static_cast<unsigned char>(byte);
        if (b < 0x20 || b > 0x7E) line->Bad = true;
        if (line->Length < ScanTextSize - 1) line->Text[line->Length] = byte;
        ++line->Length;
        return ScanRead::Nothing;
    }
    if (line->Length == 0) return ScanRead::Nothing;
    const size_t kept = line->Length < ScanTextSize - 1 ? line->Length : ScanTextSize - 1;
    std::memcpy(out, line->Text, kept);
    out[kept] = '\0';
    *length = line->Length;
    const bool good = !line->Bad && line->Length <= MaxOutsideText;
    *line = ScanLine{};
    return good ? ScanRead::Scan : ScanRead::Refused;
}

void ScanArrived(UnitScan* scan, const char* text) { std::snprintf(scan->Waiting, sizeof scan->Waiting, "%s", text); }

void ScanDeviceFound(UnitScan* scan) {
    if (scan->Unit[0] || !scan->Waiting[0]) return;
    std::memcpy(scan->Unit, scan->Waiting, sizeof scan->Unit);
    scan->Waiting[0] = '\0';
}

const char* AttemptUnitSerial(const UnitScan& scan) { return scan.Unit; }

bool UnitScanHeld(const UnitScan& scan) { return scan.Unit[0] || scan.Waiting[0]; }

void ScanAttemptEnded(UnitScan* scan, bool silentRepeat) {
    if (!silentRepeat) scan->Unit[0] = '\0';
}
