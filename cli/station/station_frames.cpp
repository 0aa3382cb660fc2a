// Taking in the stations' frames.
#include "cli/station/station_frames.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/run_failure.h"
#include "cli/station/scanner.h"
#include "cli/station/scanner_events.h"
#include "cli/station/supervisor_events.h"
#include "cli/station/supervisor_job.h"
#include "cli/station/supervisor_overview.h"
#include "cli/station/supervisor_record.h"
#include "cli/terminal/terminal.h"
#include "platform/posix/host_posix.h"

void TakeState(Supervisor& sv, Station& s, const StationState& state) {
    const bool changed = state.Phase != s.View.State.Phase || state.Value != s.View.State.Value;
    s.View.State = state;
    // Missing while the station polls for its adapter; back once it opened
    // one (opening and polling again in turn is one absence). A port refused
    // is said so already, and is no adapter missing.
    if (state.Phase >= StationPhase::Searching && state.Phase != StationPhase::Stopped) s.LastRefusal.clear();
    if (state.Phase == StationPhase::WaitingForAdapter && !s.AdapterMissing && s.LastRefusal.empty()) {
        s.AdapterMissing = true;
        s.AdapterMissingMs = MonotonicMs();
        AdapterMissing(sv, s);
    } else if (s.AdapterMissing && state.Phase >= StationPhase::Searching && state.Phase != StationPhase::Stopped) {
        s.AdapterMissing = false;
        AdapterBack(sv, s);
    }
    sv.Dirty = true;
    if (!OverviewInPlace() && changed && AttentionOf(state) != Attention::None)
        Print(StationLogEndOfBatch(s.View) + AttentionLogLine(s.View));
}

namespace {
void TakeAttempt(Supervisor& sv, Station& s, const uint8_t* payload, uint32_t length) {
    if (length != sizeof(AttemptFacts)) return;
    AttemptFacts facts;
    std::memcpy(&facts, payload, sizeof facts);
    // No acknowledgement when the record failed: the station starts no further attempt.
    if (!RecordLine(sv, s, facts)) return;
    [[maybe_unused]] ssize_t n = write(s.AckFd, &RecordAcknowledged, 1);
}

void TakeFrame(Supervisor& sv, Station& s, const FrameHeader& h, const uint8_t* payload) {
    const char* text = reinterpret_cast<const char*>(payload);
    switch (h.Kind) {
    case StationFrame::Alive:
        break;
    case StationFrame::Pane:
        if (!OverviewInPlace()) Print(StationLogWrite(s.View, text, h.Flag != 0));
        break;
    case StationFrame::Clear:
        if (!OverviewInPlace()) Print(StationLogWrite(s.View, nullptr, false));
        s.View.IdLine[0] = '\0';
        sv.Dirty = true;
        break;
    case StationFrame::Block:
        // The payload is the caption, a NUL, then the text.
        if (!OverviewInPlace()) Print(StationLogBlock(s.View, text, text + std::strlen(text) + 1));
        break;
    case StationFrame::Adapter:
        std::snprintf(s.View.Serial, sizeof s.View.Serial, "%s", text);
        sv.Dirty = true;
        break;
    case StationFrame::State:
        if (h.Length == sizeof(StationState)) {
            StationState state;
            std::memcpy(&state, payload, sizeof state);
            TakeState(sv, s, state);
        }
        break;
    case StationFrame::Identity:
        std::snprintf(s.View.IdLine, sizeof s.View.IdLine, "%s", text);
        sv.Dirty = true;
        break;
    case StationFrame::Attempt:
        TakeAttempt(sv, s, payload, h.Length);
        break;
    case StationFrame::SoFar:
        if (h.Length == sizeof(AttemptFacts)) {
            std::memcpy(&s.SoFar, payload, sizeof s.SoFar);
            if (!s.HasSoFar) {  // the attempt has found its device
                TakeAttemptJob(sv, s);
                ScanDeviceFound(&s.Scanner.Scan);
                ShowUnitScan(sv, s);
            }
            s.HasSoFar = true;
            s.SoFarAtMs = MonotonicMs();
        }
        break;
    case StationFrame::ScanWanted:
        s.Scanner.Wanted = true;
        GrantScanIfDue(s);
        if (s.Scanner.Wanted) ScanAwaited(sv, s);
        break;
    case StationFrame::Finished:
        if (h.Length == sizeof(int32_t)) {
            int32_t status;
            std::memcpy(&status, payload, sizeof status);
            s.Status = status;
            s.Watch.Finished = true;
        }
        break;
    case StationFrame::Message:
        // On the terminal the rows are drawn on: the line goes above them there.
    {
        std::string line = text;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (OverviewInPlace() && isatty(STDERR_FILENO)) Notice(sv, line);
        else WriteErr(text);
        // Each refusal once in the record, however often the station meets it.
        if (line != s.LastRefusal) {
            s.LastRefusal = line;
            PortRefused(sv, s, line);
        }
        break;
    }
    case StationFrame::Failed:
        // The flag, when set, is the error number of the call the payload names.
        s.Failure = h.Flag ? FailedCall(text, h.Flag) : std::string(text);
        break;
    }
}
}  // namespace

bool ReadStation(Supervisor& sv, Station& s) {
    uint8_t buf[sizeof(FrameHeader) + MaxFramePayload];
    bool open = true;
    for (;;) {
        const ssize_t n = read(s.ReportFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            open = n < 0 && errno == EAGAIN;
            break;
        }
        if (!FeedFrames(&s.Reader, buf, size_t(n))) {
            open = false;
            break;
        }
        FrameHeader h;
        const uint8_t* payload;
        bool broken = false;
        while (NextFrame(&s.Reader, &h, &payload, &broken)) {
            WatchHeard(&s.Watch, h.SentMs);
            TakeFrame(sv, s, h, payload);
        }
        if (broken) {
            open = false;
            break;
        }
    }
    if (!OverviewInPlace()) Print(StationLogEndOfBatch(s.View));
    return open;
}

void CloseStationPipes(Station& s) {
    if (s.ReportFd >= 0) close(s.ReportFd);
    if (s.AckFd >= 0) close(s.AckFd);
    s.ReportFd = s.AckFd = -1;
    s.Scanner.Wanted = false;  // a station started anew asks again
}
