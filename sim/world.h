// The simulator's inner state, shared by its source files: the clock, the
// adapter, the bytes on the line and the devices. Not for use outside sim/.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim.h"

namespace sim::detail {

constexpr uint64_t NoTime = UINT64_MAX;
// The probe the device answers and the adapter's USB description: the
// simulator's own copies of what link/ sends and opens, so that a wrong value
// in link/ is not mirrored by the simulator that tests it. Do not merge them.
constexpr uint8_t ProbeBytes[5] = {0x35, 0x3A, 0xF0, 0x01, 0x64};
constexpr const char* ChipDescription = "FT232R USB UART";

constexpr uint32_t ChipTxBuffer = 128;    // bytes a write may leave behind in the chip
constexpr uint32_t UsbPacketData = 62;    // data bytes of one USB packet to the host
constexpr uint64_t FrameGapUs = 50000;    // a pause this long drops a partial frame
constexpr uint32_t ChipType = 5;          // the driver's number for an FT232R

// Where a byte reaching the adapter came from.
enum class Source : uint8_t { Host, Device0, Device1, Noise };

struct UpByte {
    uint8_t Byte;
    Source From;
};

// A reply waiting for its device's transmitter.
struct Message {
    uint64_t ReadyUs;
    std::vector<uint8_t> Bytes;
};

// One device and what it is doing.
struct DeviceRt {
    bool Exists = false;  // plugged since the last Reset
    DeviceState State;
    std::vector<uint8_t> Frame;  // the frame being assembled
    uint64_t LastByteUs = 0;
    bool InNoise = false;        // inside a run of bytes that start no frame
    bool Forwarding = false;     // bridge unit passing everything downstream
    uint64_t BusyUntilUs = 0;    // requests are processed one after another
    uint64_t TxAnchorUs = 0, TxCount = 0, TxFreeUs = 0;
    std::vector<Message> Outbox;  // in order of ReadyUs
    std::vector<std::vector<uint8_t>> Staged;  // bodies of the running run
    std::vector<uint8_t> LastStored;     // the frame of the record stored last
    std::vector<uint8_t> LastCommitted;  // the final frame that committed, while nothing new came
    std::vector<uint8_t> LastRequest;
    uint32_t RequestRepeat = 0, ProbeRepeat = 0;
};

struct World {
    Clock Mode = Clock::Virtual;
    uint64_t VirtualUs = 0;
    std::chrono::steady_clock::time_point RealEpoch{};
    bool Advancing = false;
    uint64_t AdvanceTargetUs = 0;
    bool WriteWaiting = false;  // a virtual write waits for its bytes to leave
    bool StopAdvance = false;   // the adapter went during that write: it returns now
    uint32_t CallCostUs = 10;
    uint64_t TimeLimitUs = 0;
    std::multimap<uint64_t, std::function<void()>> Actions;

    // The adapter.
    AdapterConfig Adapter;
    AdapterSettings Settings;
    std::vector<SettingMade> SettingsLog;  // since the last open
    bool HandleOpen = false, HandleDead = false;
    uintptr_t HandleGeneration = 0;
    DriverHandle Handle = nullptr;
    uint32_t ListFetches = 0;
    CallCounts Calls{};

    // The line.
    LineConfig Line;
    std::deque<std::pair<uint64_t, uint8_t>> HostTx;  // program bytes still on their way
    uint64_t HostAnchorUs = 0, HostCount = 0, HostFreeUs = 0;
    std::multimap<uint64_t, UpByte> Upstream;         // bytes on their way to the adapter
    std::vector<uint8_t> ChipPending;                 // arrived, not yet handed to the driver
    uint64_t LatencyDeadlineUs = NoTime;
    std::deque<uint8_t> RxQueue;                      // what GetStatus reports and Read takes
    bool LineMode = false;                            // no adapter: LineTransmit takes the bytes
    std::deque<std::pair<uint64_t, uint8_t>> LineOut;
    std::vector<WriteSeen> Writes;
    uint64_t LineBytes = 0;
    uint64_t DeviceBusyUs = 0;

    std::array<DeviceRt, 2> Devices;
    ReplyFaultHook FaultHook;
    RequestHook ReqHook;

    // The virtual host.
    std::vector<int> Answers;
    size_t NextAnswer = 0;
    std::vector<BoxSeen> Boxes;
    uint32_t ExitCommands = 0, Repaints = 0, PortsTried = 0;
    bool WindowUp = false;  // repaint requests are taken only once it is
    std::vector<unsigned> OpenablePorts;
    std::function<void(uint32_t)> SleepHook;
};

// The one world of the process; its driver backend and virtual host are
// handed it as their context (TheWorld), and take it back with WorldOf.
World& W();
inline World& WorldOf(void* context) { return *static_cast<World*>(context); }
std::recursive_mutex& Mutex();
using Lock = std::unique_lock<std::recursive_mutex>;
inline Lock Guard() { return Lock(Mutex()); }

// clock.cpp
uint64_t CurrentUs();                 // the simulator's now
uint64_t RealElapsedUs();
void AdvanceTo(uint64_t targetUs);    // plays every event up to targetUs
void CatchUp();                       // AdvanceTo(now)
void SpendCallCost();                 // a driver call's share of time, then CatchUp
void SleepRealUntil(Lock& lock, uint64_t us);  // real clock: unlocked while waiting

// Runs fn as one event at the present moment: a hook inside it that calls
// back into the simulator does not play other events half-way through it.
template <class F>
void AsOneEvent(F fn) {
    World& w = W();
    if (w.Advancing) {
        fn();
        return;
    }
    w.Advancing = true;
    w.AdvanceTargetUs = CurrentUs();
    fn();
    w.Advancing = false;
    AdvanceTo(w.AdvanceTargetUs > CurrentUs() ? w.AdvanceTargetUs : CurrentUs());
}

// line.cpp
uint64_t ByteUs(uint64_t count);      // line time of count bytes
void SendHostBytes(uint64_t now, const uint8_t* bytes, uint32_t count);
uint64_t HostWriteReturnUs(uint64_t now);
void CutHostTransmission(uint64_t now);
void ScheduleUpstream(uint64_t at, uint8_t byte, Source from);
void DropUpstreamFrom(Source from);
void ArriveUpstream(uint64_t at, const UpByte& b);
void FlushChip();
void ClearAdapterBuffers();

// adapter.cpp
void KillHandle(uint64_t now);        // the adapter is gone

// device.cpp
void ReceiveByte(int device, uint64_t at, uint8_t byte);
void SeeBreak(int device, uint64_t at);
uint64_t NextMessageUs(int device);
void StartMessage(int device, uint64_t at);
void SilenceDevice(int device);       // queued and travelling bytes dropped
void ForgetRun(DeviceRt& d);

// device_requests.cpp
void HandleProbe(int device, uint64_t at);
void HandleRequest(int device, uint64_t at, const std::vector<uint8_t>& frame);

}  // namespace sim::detail
