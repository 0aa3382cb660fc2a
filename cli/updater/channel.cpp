// The hand-over between the worker thread and the main thread: a queue under
// a mutex, an eventfd that wakes the main thread's poll, and a condition the
// worker waits on while a box is open.
#include "cli/updater/channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "host/host.h"
#include "platform/posix/host_posix.h"

namespace {
// How often a worker waiting for a box looks at the stop request.
constexpr auto StopCheckInterval = std::chrono::milliseconds(50);

std::mutex Guard;
std::condition_variable BoxDone;
std::deque<ChannelEvent> Events;
std::atomic<bool> RepaintWanted{false};
bool BoxOpen = false;
int BoxAnswer = AnswerNo;
int WakeFd = -1;

int Wake() {
    if (WakeFd < 0) WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return WakeFd;
}

void Signal() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(Wake(), &one, sizeof one);
}

void Post(ChannelEvent event) {
    {
        std::lock_guard<std::mutex> lock(Guard);
        Events.push_back(std::move(event));
    }
    Signal();
}

// Posts the box and waits until the main thread has closed it.
int PostBoxAndWait(const PosixHost* host, ChannelEvent event) {
    std::unique_lock<std::mutex> lock(Guard);
    BoxOpen = true;
    BoxAnswer = AnswerNo;
    Events.push_back(std::move(event));
    lock.unlock();
    Signal();
    lock.lock();
    while (BoxOpen) {
        BoxDone.wait_for(lock, StopCheckInterval);
        if (BoxOpen && HostStopRequested(host)) {
            BoxOpen = false;
            throw HostStop{};
        }
    }
    return BoxAnswer;
}

void CloseBox(int answer) {
    {
        std::lock_guard<std::mutex> lock(Guard);
        BoxOpen = false;
        BoxAnswer = answer;
    }
    BoxDone.notify_all();
}
}  // namespace

void PostPaneWrite(const char* text, bool replaced) {
    Post(ChannelEvent{.Kind = EventKind::PaneWrite, .Clear = text == nullptr, .Replaced = replaced,
                      .Text = text ? text : ""});
}

void PostRepaint() {
    if (!RepaintWanted.exchange(true)) Signal();
}

void ShowBlockAndWait(const PosixHost* host, const char* caption, const char* text) {
    PostBoxAndWait(host, ChannelEvent{.Kind = EventKind::Block, .Text = text, .Caption = caption});
}

int AskAndWait(const PosixHost* host, const char* text, const char* caption) {
    return PostBoxAndWait(host, ChannelEvent{.Kind = EventKind::Question, .Text = text, .Caption = caption});
}

void PostWorkerDone(int code) { Post(ChannelEvent{.Kind = EventKind::WorkerDone, .Code = code}); }

int ChannelWakeFd() { return Wake(); }

void DrainWakeFd() {
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(Wake(), &count, sizeof count);
}

bool TakeRepaintRequest() { return RepaintWanted.exchange(false); }

bool NextEvent(ChannelEvent* event) {
    std::lock_guard<std::mutex> lock(Guard);
    if (Events.empty()) return false;
    *event = std::move(Events.front());
    Events.pop_front();
    return true;
}

void BlockShown() { CloseBox(AnswerNo); }
void AnswerQuestion(int answer) { CloseBox(answer); }
