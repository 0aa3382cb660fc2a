// The writer thread: a queue under a mutex, written in order with blocking
// writes on the descriptors as inherited (the shell shares them: they are
// never made non-blocking here).
#include "cli/terminal/writer.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/posix/write_all.h"

namespace {
struct Item {
    int Fd;
    std::string Text;
    void (*Action)();
};

// Never destroyed: the writer thread is never joined and may still wait on
// them while the process ends (destroying a waited-on condition blocks).
struct Shared {
    std::mutex Guard;
    std::condition_variable Wanted;  // something was queued
    std::condition_variable Idle;    // the queue ran empty
    std::deque<Item> Queue;
};
Shared& State = *new Shared;
std::mutex& Guard = State.Guard;
std::condition_variable& Wanted = State.Wanted;
std::condition_variable& Idle = State.Idle;
std::deque<Item>& Queue = State.Queue;
size_t QueuedBytes = 0;
unsigned long DroppedLines = 0;
bool Busy = false;
bool Started = false;
std::atomic<bool> StdoutFailed{false};

void Write(int fd, const std::string& text) {
    if (!WriteAll(fd, text.data(), text.size()) && fd == STDOUT_FILENO) StdoutFailed = true;
}

void WriterMain() {
    std::unique_lock<std::mutex> lock(Guard);
    for (;;) {
        while (Queue.empty()) {
            Busy = false;
            Idle.notify_all();
            Wanted.wait(lock);
        }
        Busy = true;
        Item item = std::move(Queue.front());
        Queue.pop_front();
        QueuedBytes -= item.Text.size();
        // The drop is told with the next text, on its descriptor.
        unsigned long dropped = 0;
        if (!item.Action) std::swap(dropped, DroppedLines);
        lock.unlock();
        if (dropped > 0) {
            char note[96];
            const int n = std::snprintf(note, sizeof note,
                                        "[%lu lines of output dropped while the output was blocked]\n", dropped);
            if (!WriteAll(item.Fd, note, size_t(n)) && item.Fd == STDOUT_FILENO) StdoutFailed = true;
        }
        if (item.Action) item.Action();
        else Write(item.Fd, item.Text);
        lock.lock();
    }
}

void Queued(Item item) {
    {
        std::lock_guard<std::mutex> lock(Guard);
        QueuedBytes += item.Text.size();
        Queue.push_back(std::move(item));
        // The oldest output goes first; actions are kept, they are tiny.
        while (QueuedBytes > WriterQueueLimit) {
            auto oldest = std::find_if(Queue.begin(), Queue.end(), [](const Item& i) { return !i.Action; });
            if (oldest == Queue.end() || std::next(oldest) == Queue.end()) break;
            DroppedLines += std::max<long>(1, std::count(oldest->Text.begin(), oldest->Text.end(), '\n'));
            QueuedBytes -= oldest->Text.size();
            Queue.erase(oldest);
        }
    }
    Wanted.notify_one();
}
}  // namespace

bool StartWriter() {
    std::lock_guard<std::mutex> lock(Guard);
    if (Started) return true;
    try {
        std::thread(WriterMain).detach();  // may be blocked in a write at exit: never joined
    } catch (const std::system_error&) {
        return false;
    }
    Started = true;
    return true;
}

bool WriterStarted() {
    std::lock_guard<std::mutex> lock(Guard);
    return Started;
}

void QueueWrite(int fd, std::string text) {
    if (!WriterStarted()) {
        Write(fd, text);
        return;
    }
    Queued(Item{fd, std::move(text), nullptr});
}

void QueueAction(void (*action)()) {
    if (!WriterStarted()) {
        action();
        return;
    }
    Queued(Item{-1, std::string(), action});
}

bool FlushWriter(int ms) {
    std::unique_lock<std::mutex> lock(Guard);
    if (!Started) return true;
    return Idle.wait_for(lock, std::chrono::milliseconds(ms), [] { return Queue.empty() && !Busy; });
}

bool StdoutWriteFailed() { return StdoutFailed.load(); }

void MarkOutputFailed() { StdoutFailed = true; }

int FlushUnlessStopped(int signalFd) {
    while (!FlushWriter(50)) {
        signalfd_siginfo info;
        if (read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
            const int sig = int(info.ssi_signo);
            if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT) return sig;
        }
    }
    return 0;
}
