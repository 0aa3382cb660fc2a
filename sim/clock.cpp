// The simulator's clock and its event loop: virtual or real microseconds,
// actions scheduled for a moment, and the lazy advance that plays every line
// and device event in time order up to "now".
#include <thread>

#include "sim/world.h"

namespace sim {
namespace detail {

// Built on the first call; Reset assigns over this object instead of replacing it, so references
// to it stay valid.
World& W() {
    static World world;
    return world;
}

// Recursive because an action played by the loop may call At or NowUs while its own thread still
// holds the lock.
std::recursive_mutex& Mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

uint64_t RealElapsedUs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<microseconds>(steady_clock::now() - W().RealEpoch).count());
}

uint64_t CurrentUs() { return W().Mode == Clock::Virtual ? W().VirtualUs : RealElapsedUs(); }

namespace {

enum class Event { None, HostByte, Message0, Message1, Upstream, Latency, Action };

// The earliest pending event; on equal times the order of the checks below
// decides (a byte reaches the device before anything it causes).
Event NextEvent(uint64_t* at) {
    World& w = W();
    Event e = Event::None;
    uint64_t best = NoTime;
    auto consider = [&](uint64_t t, Event kind) {
        // Strictly earlier wins, so on a tie the kind considered first stays: a host byte and a
        // message both at 5000 give HostByte.
        if (t != NoTime && (e == Event::None || t < best)) {
            best = t;
            e = kind;
        }
    };
    if (!w.HostTx.empty()) consider(w.HostTx.front().first, Event::HostByte);
    consider(NextMessageUs(0), Event::Message0);
    consider(NextMessageUs(1), Event::Message1);
    if (!w.Upstream.empty()) consider(w.Upstream.begin()->first, Event::Upstream);
    consider(w.LatencyDeadlineUs, Event::Latency);
    if (!w.Actions.empty()) consider(w.Actions.begin()->first, Event::Action);
    *at = best;
    return e;
}

void Play(Event e, uint64_t at) {
    World& w = W();
    switch (e) {
        case Event::HostByte: {
            const uint8_t b = w.HostTx.front().second;
            w.HostTx.pop_front();
            ReceiveByte(0, at, b);
            break;
        }
        case Event::Message0: StartMessage(0, at); break;
        case Event::Message1: StartMessage(1, at); break;
        case Event::Upstream: {
            const UpByte b = w.Upstream.begin()->second;
            w.Upstream.erase(w.Upstream.begin());
            ArriveUpstream(at, b);
            break;
        }
        case Event::Latency: FlushChip(); break;
        case Event::Action: {
            // Taken out of the queue before it runs, since it may call At itself: were an earlier
            // moment added, begin() would be a different entry and a later erase would drop the
            // wrong one.
            std::function<void()> action = std::move(w.Actions.begin()->second);
            w.Actions.erase(w.Actions.begin());
            if (action) action();
            break;
        }
        case Event::None: break;
    }
}

}  // namespace

void AdvanceTo(uint64_t targetUs) {
    World& w = W();
    // In virtual time, an action at 3 ms inside AdvanceMs(10) from 0 that calls AdvanceMs(20) only
    // raises the target from 10000 to 23000. It gets control back with the clock still at 3000,
    // and the outer loop plays the rest.
    if (w.Advancing) {  // called back from inside an event: the running loop goes on
        if (targetUs > w.AdvanceTargetUs) w.AdvanceTargetUs = targetUs;
        return;
    }
    w.Advancing = true;
    w.AdvanceTargetUs = targetUs;
    // Clears the flag on every way out, an exception from an action included; left set, later
    // calls would raise the target and play nothing.
    struct Done {
        ~Done() { W().Advancing = false; }
    } done;
    for (;;) {
        uint64_t at = 0;
        const Event e = NextEvent(&at);
        if (e == Event::None || at > w.AdvanceTargetUs) break;
        // The clock stands at the event's own moment while it plays. An event scheduled in the
        // past plays late without turning the clock back.
        if (w.Mode == Clock::Virtual && at > w.VirtualUs) w.VirtualUs = at;
        Play(e, at);
        if (w.StopAdvance) return;
    }
    // The StopAdvance return skips this step, so the clock then stays where the last event left
    // it.
    if (w.Mode == Clock::Virtual && w.AdvanceTargetUs > w.VirtualUs) w.VirtualUs = w.AdvanceTargetUs;
}

void CatchUp() { AdvanceTo(CurrentUs()); }

void SpendCallCost() {
    World& w = W();
    if (w.Mode == Clock::Virtual) AdvanceTo(w.VirtualUs + w.CallCostUs);
    else CatchUp();
}

void SleepRealUntil(Lock& lock, uint64_t us) {
    // Worked out before unlocking, since RealEpoch is shared state that Reset rewrites.
    const auto until = W().RealEpoch + std::chrono::microseconds(us);
    lock.unlock();
    std::this_thread::sleep_until(until);
    lock.lock();
}

}  // namespace detail

using namespace detail;

void Reset(Clock clock, uint64_t startMs) {
    auto lock = Guard();
    World& w = W();
    // Drops queued actions, devices, hooks, time limit and call cost alike, so a test sets these
    // after Reset.
    w = World{};
    w.Mode = clock;
    w.VirtualUs = clock == Clock::Virtual ? startMs * 1000 : 0;
    w.RealEpoch = std::chrono::steady_clock::now();
}

uint64_t NowUs() {
    auto lock = Guard();
    CatchUp();
    return CurrentUs();
}

uint64_t NowMs() { return NowUs() / 1000; }

void AdvanceMs(uint64_t ms) {
    auto lock = Guard();
    if (W().Mode != Clock::Virtual) return;
    AdvanceTo(W().VirtualUs + ms * 1000);
}

void AdvanceUs(uint64_t us) {
    auto lock = Guard();
    if (W().Mode != Clock::Virtual) return;
    AdvanceTo(W().VirtualUs + us);
}

void At(uint64_t atMs, std::function<void()> action) {
    auto lock = Guard();
    // Only stored here; a moment already past plays on the next advance.
    W().Actions.emplace(atMs * 1000, std::move(action));
}

void SetTimeLimit(uint64_t atMs) {
    auto lock = Guard();
    W().TimeLimitUs = atMs * 1000;
}

void SetCallCostUs(uint32_t us) {
    auto lock = Guard();
    W().CallCostUs = us;
}

}  // namespace sim
