// The simulated FT232R adapter behind the driver table: device list, open by
// description, line settings, status, read, write, break and close, each
// call counted, any of them made to fail, and the handle dead once the
// adapter is pulled.
#include <algorithm>
#include <cstring>

#include "sim/world.h"

namespace sim {
namespace detail {

// The adapter is gone: the handle dies, its buffers and unsent bytes are lost.
void KillHandle(uint64_t now) {
    World& w = W();
    if (w.HandleOpen && !w.HandleDead) {
        // HandleOpen stays true: a dead handle still counts as open until Close gives it up or
        // OpenEx replaces it.
        w.HandleDead = true;
        // WriteWaiting is set by Write in virtual time only, so a pull at another moment does not
        // leave StopAdvance raised.
        w.StopAdvance = w.WriteWaiting;  // a write in progress fails at once
    }
    CutHostTransmission(now);
    ClearAdapterBuffers();
    w.Settings = AdapterSettings{};
}

namespace {

// Entry of every driver call: counted, its share of time spent, and a
// presence switched off through Adapter() noticed.
Lock Enter(void* context, uint32_t CallCounts::*counter) {
    // The lock is returned to the driver call, so that counting, the time spent and the call's own
    // work happen under one hold of it.
    Lock lock = Guard();
    World& w = WorldOf(context);
    // Counted before the call checks its arguments or its made failures, so failed calls are in
    // the counts too.
    ++(w.Calls.*counter);
    SpendCallCost();
    if (!w.Adapter.Present && w.HandleOpen && !w.HandleDead) KillHandle(CurrentUs());
    return lock;
}

// Comparing with the current handle turns down one left from an earlier open, as OpenEx gives out
// a new value every time.
bool Live(const World& w, DriverHandle h) {
    return h && w.HandleOpen && !w.HandleDead && h == w.Handle && w.Adapter.Present;
}

// A pulled adapter is no error here: the call succeeds with a count of 0.
DriverStatus CreateDeviceList(void* context, uint32_t* count) {
    auto lock = Enter(context, &CallCounts::CreateDeviceList);
    const World& w = WorldOf(context);
    if (w.Adapter.CreateListFails || !count) return DriverIoError;
    *count = w.Adapter.Present ? w.Adapter.ListCount : 0;
    return DriverOk;
}

DriverStatus GetDeviceList(void* context, DeviceListNode* nodes, uint32_t* count) {
    auto lock = Enter(context, &CallCounts::GetDeviceList);
    World& w = WorldOf(context);
    if (w.Adapter.GetListFails || !count || (*count && !nodes)) return DriverIoError;
    // Counts the fetches that pass the check above. With ZeroIdFetches at 2, the first two report
    // an Id of 0 and the third the real DeviceId.
    const uint32_t fetch = ++w.ListFetches;
    const uint32_t present = w.Adapter.Present ? w.Adapter.ListCount : 0;
    // On entry *count is the room in nodes, on return the number filled: room for 4 with 2
    // adapters listed gives 2, room for 1 gives 1.
    const uint32_t filled = std::min(*count, present);
    for (uint32_t i = 0; i < filled; ++i) {
        DeviceListNode& n = nodes[i];
        std::memset(&n, 0, sizeof n);
        // The first entry alone stands for the adapter that can be opened; further ones are there
        // to lengthen the list and show as closed.
        const bool ours = i == 0 && w.HandleOpen && !w.HandleDead;
        n.Flags = ours ? 1 : 0;  // bit 0: opened
        n.Type = ChipType;
        n.Id = fetch <= w.Adapter.ZeroIdFetches ? 0 : w.Adapter.DeviceId;
        n.LocId = 0x211 + i;
        std::snprintf(n.SerialNumber, sizeof n.SerialNumber, "%.15s", w.Adapter.Serial);
        std::snprintf(n.Description, sizeof n.Description, "%s", ChipDescription);
        n.Handle = ours ? w.Handle : nullptr;
    }
    *count = filled;
    return DriverOk;
}

DriverStatus OpenEx(void* context, const char* description, uint32_t flags, DriverHandle* handle) {
    auto lock = Enter(context, &CallCounts::OpenEx);
    World& w = WorldOf(context);
    // Tested before the arguments, so without an adapter even a bad call gets DriverNotFound.
    if (!w.Adapter.Present || w.Adapter.OpenFails || w.Adapter.ListCount == 0) return DriverNotFound;
    if (!handle || !description || flags != OpenByDescription) return DriverIoError;
    if (std::strcmp(description, ChipDescription) != 0) return DriverNotFound;
    // A dead handle does not stand in the way: after a pull and a new plug the adapter can be
    // opened again without closing the old handle first.
    if (w.HandleOpen && !w.HandleDead) return DriverIoError;  // already open
    ++w.HandleGeneration;
    // A made-up value, compared but not dereferenced here: generation 1 gives 0x5A500010,
    // generation 2 gives 0x5A500020.
    w.Handle = reinterpret_cast<DriverHandle>(uintptr_t(0x5A500000) + w.HandleGeneration * 16);
    w.HandleOpen = true;
    w.HandleDead = false;
    w.Settings = AdapterSettings{};
    w.Settings.Open = true;
    // Cleared on open and not on close, so the settings made can still be read after the handle is
    // closed.
    w.SettingsLog.clear();
    ClearAdapterBuffers();
    *handle = w.Handle;
    return DriverOk;
}

// Keeps the settings in the order they were made; values a setting does not have stay 0.
void Record(World& w, SettingKind kind, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0) {
    w.SettingsLog.push_back(SettingMade{kind, {a, b, c, d}});
}

DriverStatus SetFlowControl(void* context, DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff) {
    auto lock = Enter(context, &CallCounts::SetFlowControl);
    World& w = WorldOf(context);
    // A call that fails leaves both the settings and their log as they were; the other setters
    // below keep to the same rule.
    if (!Live(w, h) || w.Adapter.FlowControlFails) return DriverIoError;
    w.Settings.FlowControl = mode;
    // The xon and xoff characters are kept in the log alone; Settings holds just the mode.
    Record(w, SettingMade::FlowControl, mode, xon, xoff);
    return DriverOk;
}

DriverStatus SetDataCharacteristics(void* context, DriverHandle h, uint8_t bits, uint8_t stopBits, uint8_t parity) {
    auto lock = Enter(context, &CallCounts::SetDataCharacteristics);
    World& w = WorldOf(context);
    if (!Live(w, h) || w.Adapter.DataCharacteristicsFails) return DriverIoError;
    w.Settings.DataBits = bits;
    w.Settings.StopBits = stopBits;
    w.Settings.Parity = parity;
    Record(w, SettingMade::DataCharacteristics, bits, stopBits, parity);
    return DriverOk;
}

DriverStatus SetBaudRate(void* context, DriverHandle h, uint32_t baud) {
    auto lock = Enter(context, &CallCounts::SetBaudRate);
    World& w = WorldOf(context);
    if (!Live(w, h) || w.Adapter.BaudRateFails) return DriverIoError;
    w.Settings.BaudRate = baud;
    Record(w, SettingMade::BaudRate, baud);
    return DriverOk;
}

DriverStatus SetLatencyTimer(void* context, DriverHandle h, uint8_t ms) {
    auto lock = Enter(context, &CallCounts::SetLatencyTimer);
    World& w = WorldOf(context);
    if (!Live(w, h) || w.Adapter.LatencyFails) return DriverIoError;
    w.Settings.LatencyMs = ms;
    Record(w, SettingMade::LatencyTimer, ms);
    return DriverOk;
}

DriverStatus SetChars(void* context, DriverHandle h, uint8_t eventChar, uint8_t eventEnabled, uint8_t errorChar,
                      uint8_t errorEnabled) {
    auto lock = Enter(context, &CallCounts::SetChars);
    World& w = WorldOf(context);
    if (!Live(w, h) || w.Adapter.CharsFails) return DriverIoError;
    w.Settings.EventChar = eventChar;
    w.Settings.EventCharEnabled = eventEnabled != 0;
    w.Settings.ErrorChar = errorChar;
    w.Settings.ErrorCharEnabled = errorEnabled != 0;
    // The log gets the enable bytes as passed, while Settings reduces them to true or false: an
    // eventEnabled of 2 is logged as 2 and held as true.
    Record(w, SettingMade::Chars, eventChar, eventEnabled, errorChar, errorEnabled);
    return DriverOk;
}

DriverStatus GetStatus(void* context, DriverHandle h, uint32_t* rxQueue, uint32_t* txQueue, uint32_t* events) {
    auto lock = Enter(context, &CallCounts::GetStatus);
    const World& w = WorldOf(context);
    if (!Live(w, h)) return DriverIoError;
    if (rxQueue) *rxQueue = uint32_t(w.RxQueue.size());
    // Bytes the host has written that are still waiting to go out on the line.
    if (txQueue) *txQueue = uint32_t(w.HostTx.size());
    if (events) *events = 0;
    return DriverOk;
}

// Takes `wanted` bytes from the receive queue: at once when they are there,
// otherwise once they have come (or ReadStallMs has passed).
DriverStatus Read(void* context, DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got) {
    auto lock = Enter(context, &CallCounts::Read);
    World& w = WorldOf(context);
    if (!Live(w, h) || (wanted && !buffer)) return DriverIoError;
    // Widened to 64 bits before the multiplication, since the clock counts in microseconds.
    const uint64_t giveUpUs = CurrentUs() + uint64_t(ReadStallMs) * 1000;
    // Live is asked again at every step of about 1 ms, because the adapter can go while the read
    // waits. With nothing wanted the loop is skipped.
    while (w.RxQueue.size() < wanted && CurrentUs() < giveUpUs && Live(w, h)) {
        if (w.Mode == Clock::Virtual) AdvanceTo(CurrentUs() + 1000);
        else {
            SleepRealUntil(lock, RealElapsedUs() + 1000);
            CatchUp();
        }
    }
    if (!Live(w, h)) return DriverIoError;  // pulled while waiting
    // Running out of time is not an error: with 10 bytes wanted and 4 there, the 4 are handed over
    // with DriverOk, so the caller has to compare got with wanted.
    const uint32_t n = std::min<uint32_t>(wanted, uint32_t(w.RxQueue.size()));
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = w.RxQueue.front();
        w.RxQueue.pop_front();
    }
    if (got) *got = n;
    return DriverOk;
}

// Returns once all but the chip's transmit buffer have left, as the vendor's
// driver does; while a break is on the bytes go nowhere.
DriverStatus Write(void* context, DriverHandle h, const void* buffer, uint32_t length, uint32_t* written) {
    auto lock = Enter(context, &CallCounts::Write);
    World& w = WorldOf(context);
    if (!Live(w, h) || (length && !buffer)) return DriverIoError;
    // A countdown: set to 2, it fails the next two writes and lets the third through. A write
    // failed this way is neither recorded in Writes nor sent.
    if (w.Adapter.WriteFailures) {
        --w.Adapter.WriteFailures;
        return DriverIoError;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const uint64_t now = CurrentUs();
    WriteSeen seen{};
    seen.AtMs = now / 1000;
    seen.Length = length;
    seen.First = length > 0 ? bytes[0] : 0;
    seen.Command = length > 1 ? bytes[1] : 0;
    // The length is compared first, which keeps memcmp within the caller's buffer.
    seen.Probe = length == sizeof ProbeBytes && std::memcmp(bytes, ProbeBytes, length) == 0;
    w.Writes.push_back(seen);
    if (!w.Settings.BreakOn) SendHostBytes(now, bytes, length);
    const uint64_t back = HostWriteReturnUs(now);
    if (w.Mode == Clock::Virtual) {
        // Tells KillHandle that a write is waiting, so that a pull during AdvanceTo can stop the
        // advance early. Both flags are cleared afterwards, or a later advance would be cut short
        // as well.
        w.WriteWaiting = true;
        AdvanceTo(back);
        w.WriteWaiting = w.StopAdvance = false;
    } else {
        SleepRealUntil(lock, back);
        CatchUp();
    }
    if (!Live(w, h)) return DriverIoError;  // pulled while writing
    // Set on success only; after a pull the caller's count is left untouched, though some bytes
    // may have gone out.
    if (written) *written = length;
    return DriverOk;
}

// The line held in break: the devices see it at once; what was still going
// out is cut off.
DriverStatus SetBreakOn(void* context, DriverHandle h) {
    auto lock = Enter(context, &CallCounts::SetBreakOn);
    World& w = WorldOf(context);
    if (!Live(w, h)) return DriverIoError;
    // Switching on a break that is already on does nothing, so the devices count one break and not
    // two.
    if (!w.Settings.BreakOn) {
        w.Settings.BreakOn = true;
        const uint64_t now = CurrentUs();
        CutHostTransmission(now);
        // Device 0 alone is told, being the one on the adapter's line; SeeBreak passes the break
        // on to device 1 if device 0 is forwarding.
        AsOneEvent([now] { SeeBreak(0, now); });
    }
    return DriverOk;
}

DriverStatus SetBreakOff(void* context, DriverHandle h) {
    auto lock = Enter(context, &CallCounts::SetBreakOff);
    World& w = WorldOf(context);
    if (!Live(w, h)) return DriverIoError;
    // The devices are not told of the end of a break; its effect here is that Write sends bytes
    // again.
    w.Settings.BreakOn = false;
    return DriverOk;
}

DriverStatus GetDeviceInfo(void* context, DriverHandle h, uint32_t* type, uint32_t* id, char* serial, char* description) {
    auto lock = Enter(context, &CallCounts::GetDeviceInfo);
    const World& w = WorldOf(context);
    if (!Live(w, h)) return DriverIoError;
    if (type) *type = ChipType;
    if (id) *id = w.Adapter.DeviceId;
    // The sizes are fixed, as a bare pointer carries none: the caller must provide 16 bytes for
    // the serial and 64 for the description.
    if (serial) std::snprintf(serial, 16, "%.15s", w.Adapter.Serial);
    if (description) std::snprintf(description, 64, "%s", ChipDescription);
    return DriverOk;
}

DriverStatus Close(void* context, DriverHandle h) {
    auto lock = Enter(context, &CallCounts::Close);
    World& w = WorldOf(context);
    // Live is not used here, since a dead handle must still be closable. That close reports an
    // error but gives the handle up; a second close of it fails at this check.
    if (!h || !w.HandleOpen || h != w.Handle) return DriverIoError;
    const bool wasDead = w.HandleDead;
    w.HandleOpen = false;
    w.HandleDead = false;
    w.Settings = AdapterSettings{};
    return wasDead ? DriverIoError : DriverOk;
}

// Designated initializers must follow the order in which DriverBackend declares its members.
const DriverBackend SimBackend = {
    .CreateDeviceList = CreateDeviceList,
    .GetDeviceList = GetDeviceList,
    .OpenEx = OpenEx,
    .SetFlowControl = SetFlowControl,
    .SetDataCharacteristics = SetDataCharacteristics,
    .SetBaudRate = SetBaudRate,
    .SetLatencyTimer = SetLatencyTimer,
    .SetChars = SetChars,
    .GetStatus = GetStatus,
    .Read = Read,
    .Write = Write,
    .SetBreakOn = SetBreakOn,
    .SetBreakOff = SetBreakOff,
    .GetDeviceInfo = GetDeviceInfo,
    .Close = Close,
};

}  // namespace
}  // namespace detail

using namespace detail;

// The sum is written out by hand, so a counter added to CallCounts has to be added here too.
uint32_t CallCounts::Total() const {
    return CreateDeviceList + GetDeviceList + OpenEx + SetFlowControl + SetDataCharacteristics +
           SetBaudRate + SetLatencyTimer + SetChars + GetStatus + Read + Write + SetBreakOn +
           SetBreakOff + GetDeviceInfo + Close;
}

// The context to pass to the functions of Backend(), which find their world through it.
void* TheWorld() { return &W(); }
const DriverBackend* Backend() { return &SimBackend; }

// Gives direct access without taking the lock. Present switched off this way kills the handle at
// the next driver call, not at once as PullAdapter does.
AdapterConfig& Adapter() { return W().Adapter; }
const AdapterSettings& Settings() { return W().Settings; }
const std::vector<SettingMade>& SettingsMade() { return W().SettingsLog; }
const CallCounts& Calls() { return W().Calls; }

void PlugAdapter() {
    auto lock = Guard();
    // Brings the simulation up to the present first, so that what was due earlier happens with the
    // adapter still as it was.
    CatchUp();
    // Does not revive a handle that died in a pull; the adapter has to be opened again.
    W().Adapter.Present = true;
}

void PullAdapter() {
    auto lock = Guard();
    CatchUp();
    W().Adapter.Present = false;
    KillHandle(CurrentUs());
}

}  // namespace sim
