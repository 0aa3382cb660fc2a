// zepran-board: the line now, from the line's database, as one live page.
// The database is read when the shipper notifies (at most once per
// ReadIntervalMs, however many pages are open) and every --poll seconds;
// each read's figures go to every open page at once. A database that cannot
// be read makes the figures stale, said on the page, and is tried again
// with the shipper's back-off.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "board/figures_adapter.h"
#include "board/line_follower.h"
#include "board/options.h"
#include "board/server.h"
#include "board/shift.h"
#include "board/update.h"
#include "linedb/connection.h"
#include "record/program.h"
#include "report/record_reader.h"
#include "report/times.h"
#include "ship/database_watch.h"

namespace {
// Reads at most this often, however many notifications come.
constexpr int ReadIntervalMs = 250;
// A beat on every stream this often: a page that hears none for a while
// says so, and a stream whose page went away is closed at the next beat.
constexpr int BeatMs = 5000;

int64_t MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t WallMs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void Say(const std::string& text) {
    if (!text.empty()) std::fprintf(stderr, "zepran-board: %s\n", text.c_str());
}

// The shift's attempts read so far, and the reader that keeps each once.
struct ShiftRows {
    RecordSet Set;
    std::unique_ptr<RecordReader> Reader = std::make_unique<RecordReader>(Set);
};

struct Board {
    explicit Board(const BoardOptions& options) : Options(options) {}
    const BoardOptions& Options;
    BoardServer* Server = nullptr;
    LineFollower Follower;
    DatabaseWatch Watch;
    BoardStatus Status;
    std::unique_ptr<ShiftRows> Rows = std::make_unique<ShiftRows>();
    int64_t RetryAtMs = 0;
};

void Publish(Board* b) {
    b->Status.NowMs = WallMs();
    const BoardFigures figures = FiguresForBoard(b->Rows->Set, b->Status.Shift.FromMs, b->Status.Shift.ToMs,
                                                 b->Status.NowMs, b->Options.TargetFpy);
    PublishUpdate(b->Server, UpdateJson(figures, b->Status));
}

// The database could not be read: the figures are stale from their last
// read (or from the start), said once; the next try after the back-off.
void Failed(Board* b, const LineError& e, int64_t nowMs) {
    CloseFollower(&b->Follower);
    if (!b->Status.Stale) {
        b->Status.Stale = true;
        b->Status.StaleSinceMs = b->Status.HasRead ? b->Status.ReadMs : WallMs();
    }
    b->Status.Problem = e.Text();
    Say(NoteFailure(&b->Watch, e.Kind == LineErrorKind::Unreachable ? DatabaseState::Unreachable : DatabaseState::Refusing,
                    e.Text() + "; trying again"));
    b->RetryAtMs = nowMs + NextRetryMs(&b->Watch);
    SetHealth(b->Server, false, "stale: " + e.Text());
    Publish(b);
}

LineError Read(Board* b, int64_t nowMs) {
    long rows = 0;
    if (LineError e = ReadChanges(&b->Follower, b->Status.Shift.FromMs, nowMs, *b->Rows->Reader, &rows)) return e;
    b->Status.HasRead = true;
    b->Status.ReadMs = WallMs();
    b->Status.Stale = false;
    b->Status.Problem.clear();
    Say(NoteShipped(&b->Watch, "reading " + ShownConnection(b->Options.Conninfo)));
    SetHealth(b->Server, true, "ok: figures read at " + LocalTimeText(b->Status.ReadMs, "%Y-%m-%d %H:%M:%S"));
    Publish(b);
    return {};
}

int Run(const BoardOptions& options) {
    // Blocked before the server's thread starts, which inherits the mask:
    // the stop signals are taken here only.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);
    Board board(options);
    Board* b = &board;
    ServerLimits limits;
    limits.MaxStreams = options.MaxStreams;
    if (LineError e = StartServer(options.ListenAddress, options.ListenPort, limits, &b->Server)) {
        Say(e.Text());
        return e.Kind == LineErrorKind::Usage ? BoardExitUsage : BoardExitListen;
    }
    const bool v6 = options.ListenAddress.find(':') != std::string::npos;
    Say("serving http://" + (v6 ? "[" + options.ListenAddress + "]" : options.ListenAddress) + ":" +
        std::to_string(ServerPort(b->Server)) + "/");


    const std::vector<ShiftTimes>& shifts = options.Report.Shifts;
    b->Status.Shift = CurrentShift(shifts, WallMs());
    Publish(b);
    bool pending = true;  // a read is due
    int64_t lastReadMs = -ReadIntervalMs, nextPollMs = 0, nextBeatMs = MonotonicMs() + BeatMs;
    for (;;) {
        int64_t now = MonotonicMs();
        // A new shift starts from nothing.
        const ShiftSpan shift = CurrentShift(shifts, WallMs());
        if (shift.Name != b->Status.Shift.Name || shift.FromMs != b->Status.Shift.FromMs ||
            shift.ToMs != b->Status.Shift.ToMs) {
            b->Status.Shift = shift;
            b->Rows = std::make_unique<ShiftRows>();
            ForgetChanges(&b->Follower);
            pending = true;
            Publish(b);
        }
        b->Status.Shift.NextMs = shift.NextMs;
        if (!b->Follower.Conn && now >= b->RetryAtMs) {
            if (LineError e = ConnectFollower(options.Conninfo, &b->Follower)) {
                Failed(b, e, now);
            } else {
                pending = true;
            }
        }
        if (b->Follower.Conn && (pending || now >= nextPollMs) && now >= lastReadMs + ReadIntervalMs) {
            pending = false;
            lastReadMs = now;
            nextPollMs = now + options.PollMs;
            if (LineError e = Read(b, now)) Failed(b, e, now);
        }
        now = MonotonicMs();
        if (now >= nextBeatMs) {
            PublishBeat(b->Server, WallMs());
            nextBeatMs = now + BeatMs;
        }

        int64_t wakeMs = nextBeatMs;
        if (b->Follower.Conn) wakeMs = std::min(wakeMs, pending ? lastReadMs + ReadIntervalMs : nextPollMs);
        else wakeMs = std::min(wakeMs, b->RetryAtMs);
        // Awake when the shift to follow may change, whatever else is due.
        const int64_t toShiftChange = b->Status.Shift.NextMs - WallMs();
        const int waitMs = int(std::clamp<int64_t>(std::min(wakeMs - now, toShiftChange), 0, BeatMs));
        pollfd fds[2] = {{signals, POLLIN, 0}, {b->Follower.Conn ? PQsocket(b->Follower.Conn) : -1, POLLIN, 0}};
        if (poll(fds, 2, waitMs) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;
        if (b->Follower.Conn && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (TakeNotifications(&b->Follower)) pending = true;
            // A lost connection is found by the read that follows.
            if (PQstatus(b->Follower.Conn) != CONNECTION_OK) pending = true;
        }
    }
    Say("stopping");
    StopServer(b->Server);
    CloseFollower(&b->Follower);
    return BoardExitDone;
}
}  // namespace

int main(int argc, char** argv) {
    tzset();
    BoardOptions options;
    if (const LineError e = ParseBoardOptions(argc, argv, &options)) {
        Say(e.Text());
        return BoardExitUsage;
    }
    switch (options.Mode) {
    case BoardMode::Help: std::fputs(BoardHelpText(), stdout); return std::fflush(stdout) == 0 ? 0 : 1;
    case BoardMode::Version:
        std::printf("zepran-board %s\n", ProgramVersionNumber());
        return std::fflush(stdout) == 0 ? 0 : 1;
    case BoardMode::Serve: break;
    }
    return Run(options);
}
