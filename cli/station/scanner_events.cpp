// The scanner's events, as notices.
#include "cli/station/scanner_events.h"

#include <string_view>

#include "cli/station/overview.h"
#include "cli/station/supervisor_overview.h"
#include "record/printable.h"

namespace {
// Needs a station whose scanner path is set; callers get here only after that check or with an
// open scanner.
std::string Scanner(Station& s) { return LogName(s.View) + ": the scanner " + Printable(s.Scanner.Path); }
}  // namespace

void UnitScanned(Supervisor& sv, Station& s, const char* serial) {
    Notice(sv, LogName(s.View) + ": scanned " + serial + " (for the next device)");
}

void ScanRefused(Supervisor& sv, Station& s, const char* text, size_t length) {
    // The view is cut to MaxOutsideText before Printable sees it, while the byte count stays the
    // full one: one byte over the limit shows the cut text, "..." and the limit plus one.
    Notice(sv, Scanner(s) + " sent " + Printable(std::string_view(text, length < MaxOutsideText ? length : MaxOutsideText)) + (length > MaxOutsideText ? "..." : "") +
                   " (" + std::to_string(length) + " bytes), refused: a unit serial is 1 to " +
                   std::to_string(MaxOutsideText) + " printable ASCII characters; scan the unit again");
}

void ScannerAbsent(Supervisor& sv, Station& s, const std::string& why) {
    // `why` must read on from "is": ReadScanner's "gone" gives "is gone; it is waited for".
    Notice(sv, Scanner(s) + " is " + why + "; it is waited for");
}

void ScanAwaited(Supervisor&, Station& s) {
    if (!OverviewInPlace()) Print(LogLine(s.View, "scan the unit"));
}

// TryOpen calls this only after an absence was told, so a scanner present at the start opens
// silently.
void ScannerOpened(Supervisor& sv, Station& s) { Notice(sv, Scanner(s) + " is ready"); }
