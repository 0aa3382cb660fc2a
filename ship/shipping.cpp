// How a shipping run speaks, keeps time and takes its stop.
#include "ship/shipping.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The stop signals stay blocked and are taken only here, between
// transactions, so that a stop never cuts one short.
bool Stopped(int waitMs) {
    static bool stopped = false;
    if (stopped) return true;
    const sigset_t set = StopSignals();
    const timespec wait = {waitMs / 1000, long(waitMs % 1000) * 1000000L};
    int got;
    while ((got = sigtimedwait(&set, nullptr, &wait)) < 0 && errno == EINTR) {}
    if (got > 0) stopped = true;
    return stopped;
}

int64_t NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

namespace {
// "2027-01-03T11:20:01.412Z " now: a log file (SysV init) has no time of its own.
std::string UtcStamp() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    tm utc;
    gmtime_r(&t.tv_sec, &utc);
    char text[48];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03ldZ ", t.tv_nsec / 1000000);
    return text;
}
}  // namespace

void Say(const std::string& text) {
    const std::string line = (isatty(STDERR_FILENO) ? "" : UtcStamp()) + "zepran-ship: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void TellOnce(std::map<std::string, std::string>* said, const std::map<std::string, LineError>& now,
              const std::string& tail, bool forget) {
    for (const auto& [path, problem] : now) {
        const std::string text = problem.Text();
        auto known = said->find(path);
        if (known != said->end() && known->second == text) continue;
        Say(text + tail);
        (*said)[path] = text;
    }
    if (!forget) return;
    for (auto it = said->begin(); it != said->end();) {
        if (now.count(it->first)) {
            ++it;
        } else {
            it = said->erase(it);
        }
    }
}

