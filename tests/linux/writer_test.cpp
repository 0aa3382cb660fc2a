// The updater's writer thread against a pipe nobody reads: queueing never
// blocks, the queue stays bounded by dropping the oldest lines, the output
// says how many once it moves again, and what is kept comes in order; and
// the wait for the output at the end gives way to a stop signal only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <string>

#include "cli/terminal/writer.h"

namespace {

TEST(Writer, ABlockedPipeKeepsTheNewestLinesAndSaysHowManyWereDropped) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int readEnd = pipeFds[0], writeEnd = pipeFds[1];
    StartWriter();
    // 3 MB of numbered lines while nobody reads: every call returns at once.
    constexpr int Lines = 30000;
    const std::string padding(90, '.');
    for (int i = 0; i < Lines; ++i) QueueWrite(writeEnd, std::to_string(i) + padding + "\n");
    EXPECT_FALSE(FlushWriter(50)) << "the pipe is full: the writer cannot be done";

    // Read it all: the writer moves again, tells the drop, ends with the newest.
    std::string got;
    for (int idle = 0; idle < 100;) {  // up to 10 s without progress on a loaded machine
        char buffer[65536];
        pollfd p = {readEnd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(readEnd, buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            got.append(buffer, size_t(n));
            idle = 0;
        } else if (FlushWriter(0)) {
            break;  // all written and all read
        } else {
            ++idle;
        }
    }
    EXPECT_TRUE(FlushWriter(1000));
    close(readEnd);
    close(writeEnd);

    // The writer tells a drop with the next text it takes; while the lines
    // were still being queued that may happen more than once.
    const std::string marker = " lines of output dropped while the output was blocked]\n";
    long dropped = 0;
    for (size_t note = got.find(marker); note != std::string::npos; note = got.find(marker, note + 1)) {
        const size_t open = got.rfind('[', note);
        ASSERT_NE(open, std::string::npos);
        dropped += std::stol(got.substr(open + 1, note - open - 1));
    }
    ASSERT_GT(dropped, 0) << "no drop note";
    // Kept: what the pipe took before it was full, then the newest lines in order.
    long kept = 0, last = -1;
    bool inOrder = true;
    for (size_t at = 0; at < got.size();) {
        const size_t end = got.find('\n', at);
        const std::string line = got.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '[') continue;
        const long n = std::stol(line);
        inOrder = inOrder && n > last;
        last = n;
        ++kept;
    }
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(last, Lines - 1) << "the newest line is kept";
    EXPECT_EQ(kept + dropped, Lines) << "every line either came or was counted as dropped";
    EXPECT_LE(size_t(Lines - dropped) * (padding.size() + 6), 2 * WriterQueueLimit) << "the queue was not bounded";
    EXPECT_GT(dropped, 0);
}

TEST(Writer, TheWaitForTheOutputGivesWayToAStopSignalOnly) {
    // The signals wait for the signalfd in every thread, the writer's too;
    // a write to the pipe closed at the end fails, as in the program.
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
    const int signalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    ASSERT_GE(signalFd, 0);
    ASSERT_TRUE(StartWriter());
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);

    QueueWrite(pipeFds[1], "a line the pipe takes\n");
    EXPECT_EQ(FlushUnlessStopped(signalFd), 0) << "all written, no signal";

    // A pipe nobody reads: only a signal ends the wait. SIGUSR1 (read first,
    // as the lower number) is passed over, SIGTERM ends it.
    for (int i = 0; i < 2000; ++i) QueueWrite(pipeFds[1], std::string(100, 'x') + "\n");
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(FlushUnlessStopped(signalFd), SIGTERM);
    close(pipeFds[0]);  // the writer's next write fails and it goes on
    close(signalFd);
}

}  // namespace
