// A station's scanner: opened, read and waited for by the supervisor.
#include "cli/station/scanner.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/station/scanner_events.h"
#include "cli/station/supervisor_state.h"
#include "platform/posix/host_posix.h"
#include "record/printable.h"

namespace {
// How often a scanner that is not there is looked for.
constexpr uint32_t ScannerLookMs = 1000;
// Serial scanners leave the factory at 9600 8N1; a USB-CDC one ignores it.
constexpr speed_t ScannerBaud = B9600;

// Raw, 8N1, no flow control, every byte as it comes.
bool MakeRaw(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CRTSCTS | CSTOPB);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, ScannerBaud);
    cfsetospeed(&t, ScannerBaud);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

// Opens the scanner when it is there: false when it can never serve, with
// the reason in `why`.
bool TryOpen(Supervisor& sv, Station& s, std::string* why) {
    StationScanner& sc = s.Scanner;
    const PortCheck c = CheckAndOpenPortLocked(sc.Path, &sc.Lock);
    if (c.Verdict == PortVerdict::Absent) {
        if (!sc.SaidAbsent) ScannerAbsent(sv, s, c.Reason);
        sc.SaidAbsent = true;
        return true;
    }
    if (c.Verdict != PortVerdict::Ready || !MakeRaw(c.Fd)) {
        if (c.Fd >= 0) close(c.Fd);
        ReleasePortLock(&sc.Lock);
        *why = c.Verdict == PortVerdict::Ready ? std::string("its line settings cannot be made") : c.Reason;
        if (c.Verdict == PortVerdict::PermissionDenied) *why += std::string(" (") + PermissionHint + ")";
        return false;
    }
    // What came before it was opened is no scan of this run.
    tcflush(c.Fd, TCIFLUSH);
    sc.Fd = c.Fd;
    sc.Line = ScanLine{};
    if (sc.SaidAbsent) ScannerOpened(sv, s);
    sc.SaidAbsent = false;
    return true;
}

void Close(StationScanner& sc) {
    if (sc.Fd >= 0) close(sc.Fd);
    sc.Fd = -1;
    ReleasePortLock(&sc.Lock);
}
}  // namespace

bool OpenScanners(Supervisor& sv, std::string* failure) {
    for (int i = 0; i < sv.StationCount; ++i) {
        Station& s = sv.Stations[i];
        std::string why;
        if (s.Scanner.Path && !TryOpen(sv, s, &why)) {
            *failure = "zepran: scanner " + Printable(s.Scanner.Path) + ": " + why;
            return false;
        }
    }
    return true;
}

void LookAtScanners(Supervisor& sv, uint32_t nowMs) {
    for (int i = 0; i < sv.StationCount; ++i) {
        Station& s = sv.Stations[i];
        StationScanner& sc = s.Scanner;
        if (!sc.Path || sc.Fd >= 0 || uint32_t(nowMs - sc.LookedMs) < ScannerLookMs) continue;
        sc.LookedMs = nowMs;
        std::string why;
        // One that turns into something else meanwhile is waited for too.
        if (!TryOpen(sv, s, &why) && !sc.SaidAbsent) {
            ScannerAbsent(sv, s, why);
            sc.SaidAbsent = true;
        }
    }
}

void ReadScanner(Supervisor& sv, Station& s) {
    StationScanner& sc = s.Scanner;
    char bytes[256];
    const ssize_t n = read(sc.Fd, bytes, sizeof bytes);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {  // unplugged (EIO, or the end of a pseudo-terminal's other side)
        Close(sc);
        sc.LookedMs = MonotonicMs();
        ScannerAbsent(sv, s, "gone");
        sc.SaidAbsent = true;
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        char text[ScanTextSize];
        size_t length = 0;
        switch (FeedScanByte(&sc.Line, bytes[i], text, &length)) {
        case ScanRead::Scan:
            ScanArrived(&sc.Scan, text);
            ShowUnitScan(sv, s);
            UnitScanned(sv, s, text);
            GrantScanIfDue(s);
            break;
        case ScanRead::Refused:
            ScanRefused(sv, s, text, length);
            break;
        case ScanRead::Nothing:
            break;
        }
    }
}

void GrantScanIfDue(Station& s) {
    StationScanner& sc = s.Scanner;
    if (!sc.Wanted || s.AckFd < 0 || !UnitScanHeld(sc.Scan)) return;
    sc.Wanted = false;
    [[maybe_unused]] ssize_t n = write(s.AckFd, &ScanGranted, 1);
}

void CloseScanners(Supervisor& sv) {
    for (int i = 0; i < sv.StationCount; ++i) Close(sv.Stations[i].Scanner);
}

void ShowUnitScan(Supervisor& sv, Station& s) {
    if (!s.Scanner.Path) return;
    const UnitScan& scan = s.Scanner.Scan;
    std::snprintf(s.View.UnitSerial, sizeof s.View.UnitSerial, "%s", scan.Unit[0] ? scan.Unit : scan.Waiting);
    sv.Dirty = true;
}
