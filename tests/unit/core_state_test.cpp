// The core's one reset: a whole worker run, the reset, and the same run
// again in the same process sees every driver call, every byte written and
// read, every sleep, every pane write and every box of the first; and after
// a run the reset leaves every state struct of the core as at program start.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/catalogue_state.h"
#include "control/core_state.h"
#include "control/worker.h"
#include "driver/driver.h"
#include "driver/driver_state.h"
#include "host/host.h"
#include "host/host_state.h"
#include "link/link_state.h"
#include "outlet/attempt_events.h"
#include "outlet/outlet_state.h"
#include "pane/status_pane.h"
#include "pane/status_pane_state.h"
#include "protocol/protocol_state.h"
#include "sim/sim.h"
#include "update_helpers.h"

namespace {

// Everything one run showed, a line each, with the virtual time.
struct Recording {
    std::vector<std::string> Lines;
    void Add(const std::string& what) { Lines.push_back(std::to_string(sim::NowMs()) + " " + what); }
};

std::string Hex(const void* data, uint32_t n) {
    std::string out;
    char b[4];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, " %02X", static_cast<const uint8_t*>(data)[i]);
        out += b;
    }
    return out;
}

std::string Text(const char* format, unsigned long long a = 0, unsigned long long b = 0,
                 unsigned long long c = 0, unsigned long long d = 0, unsigned long long e = 0) {
    char line[160];
    std::snprintf(line, sizeof line, format, a, b, c, d, e);
    return line;
}

unsigned long long Id(DriverHandle h) { return reinterpret_cast<uintptr_t>(h); }

// ---- A driver backend that writes down each call it passes on to the simulator's
struct RecordingDriver {
    Recording* Log;
};
Recording& LogOf(void* context) { return *static_cast<RecordingDriver*>(context)->Log; }
const DriverBackend& Sim() { return *sim::Backend(); }
void* World() { return sim::TheWorld(); }

DriverStatus CreateDeviceList(void* context, uint32_t* count) {
    const DriverStatus s = Sim().CreateDeviceList(World(), count);
    LogOf(context).Add(Text("create_list -> %llu count %llu", s, s == DriverOk ? *count : 0));
    return s;
}
DriverStatus GetDeviceList(void* context, DeviceListNode* nodes, uint32_t* count) {
    const uint32_t room = *count;
    const DriverStatus s = Sim().GetDeviceList(World(), nodes, count);
    std::string line = Text("get_list %llu -> %llu", room, s);
    if (s == DriverOk)
        for (uint32_t i = 0; i < *count; ++i)
            line += Text(" [id %llX flags %llu handle %llX] ", nodes[i].Id, nodes[i].Flags, Id(nodes[i].Handle)) +
                    nodes[i].SerialNumber + "/" + nodes[i].Description;
    LogOf(context).Add(line);
    return s;
}
DriverStatus OpenEx(void* context, const char* description, uint32_t flags, DriverHandle* handle) {
    const DriverStatus s = Sim().OpenEx(World(), description, flags, handle);
    LogOf(context).Add(std::string("open ") + description +
                       Text(" %llu -> %llu handle %llX", flags, s, s == DriverOk ? Id(*handle) : 0));
    return s;
}
DriverStatus SetFlowControl(void* context, DriverHandle h, uint16_t mode, uint8_t xon, uint8_t xoff) {
    const DriverStatus s = Sim().SetFlowControl(World(), h, mode, xon, xoff);
    LogOf(context).Add(Text("flow %llX %llu %llu %llu -> %llu", Id(h), mode, xon, xoff, s));
    return s;
}
DriverStatus SetDataCharacteristics(void* context, DriverHandle h, uint8_t bits, uint8_t stop, uint8_t parity) {
    const DriverStatus s = Sim().SetDataCharacteristics(World(), h, bits, stop, parity);
    LogOf(context).Add(Text("data %llX %llu %llu %llu -> %llu", Id(h), bits, stop, parity, s));
    return s;
}
DriverStatus SetBaudRate(void* context, DriverHandle h, uint32_t baud) {
    const DriverStatus s = Sim().SetBaudRate(World(), h, baud);
    LogOf(context).Add(Text("baud %llX %llu -> %llu", Id(h), baud, s));
    return s;
}
DriverStatus SetLatencyTimer(void* context, DriverHandle h, uint8_t ms) {
    const DriverStatus s = Sim().SetLatencyTimer(World(), h, ms);
    LogOf(context).Add(Text("latency %llX %llu -> %llu", Id(h), ms, s));
    return s;
}
DriverStatus SetChars(void* context, DriverHandle h, uint8_t event, uint8_t eventOn, uint8_t error, uint8_t errorOn) {
    const DriverStatus s = Sim().SetChars(World(), h, event, eventOn, error, errorOn);
    LogOf(context).Add(Text("chars %llX %llu %llu %llu %llu", Id(h), event, eventOn, error, errorOn) +
                       Text(" -> %llu", s));
    return s;
}
DriverStatus GetStatus(void* context, DriverHandle h, uint32_t* rx, uint32_t* tx, uint32_t* events) {
    const DriverStatus s = Sim().GetStatus(World(), h, rx, tx, events);
    LogOf(context).Add(Text("status %llX -> %llu rx %llu tx %llu", Id(h), s, s == DriverOk ? *rx : 0,
                            s == DriverOk ? *tx : 0));
    return s;
}
DriverStatus Read(void* context, DriverHandle h, void* buffer, uint32_t wanted, uint32_t* got) {
    const DriverStatus s = Sim().Read(World(), h, buffer, wanted, got);
    LogOf(context).Add(Text("read %llX %llu -> %llu got", Id(h), wanted, s) +
                       (s == DriverOk ? Hex(buffer, *got) : std::string(" -")));
    return s;
}
DriverStatus Write(void* context, DriverHandle h, const void* buffer, uint32_t length, uint32_t* written) {
    const DriverStatus s = Sim().Write(World(), h, buffer, length, written);
    LogOf(context).Add(Text("write %llX %llu -> %llu wrote %llu:", Id(h), length, s, s == DriverOk ? *written : 0) +
                       Hex(buffer, length));
    return s;
}
DriverStatus SetBreakOn(void* context, DriverHandle h) {
    const DriverStatus s = Sim().SetBreakOn(World(), h);
    LogOf(context).Add(Text("break_on %llX -> %llu", Id(h), s));
    return s;
}
DriverStatus SetBreakOff(void* context, DriverHandle h) {
    const DriverStatus s = Sim().SetBreakOff(World(), h);
    LogOf(context).Add(Text("break_off %llX -> %llu", Id(h), s));
    return s;
}
DriverStatus GetDeviceInfo(void* context, DriverHandle h, uint32_t* type, uint32_t* id, char* serial,
                           char* description) {
    const DriverStatus s = Sim().GetDeviceInfo(World(), h, type, id, serial, description);
    LogOf(context).Add(Text("info %llX -> %llu", Id(h), s) +
                       (s == DriverOk ? Text(" type %llu id %llX ", *type, *id) + serial + "/" + description : ""));
    return s;
}
DriverStatus Close(void* context, DriverHandle h) {
    const DriverStatus s = Sim().Close(World(), h);
    LogOf(context).Add(Text("close %llX -> %llu", Id(h), s));
    return s;
}

const DriverBackend Recorded = {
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

// ---- The virtual host, with each sleep, box and end written down
const HostServices& Virtual() { return *sim::VirtualHost(); }
Recording& HostLog(void* context) { return *static_cast<Recording*>(context); }

uint32_t TickCount(void*) { return Virtual().TickCount(World()); }
void SleepMs(void* context, uint32_t ms) {
    HostLog(context).Add(Text("sleep %llu", ms));
    Virtual().SleepMs(World(), ms);
}
void RequestRepaint(void* context) {
    HostLog(context).Add("repaint");
    Virtual().RequestRepaint(World());
}
int AskYesNo(void* context, const char* text, const char* caption) {
    const int answer = Virtual().AskYesNo(World(), text, caption);
    HostLog(context).Add(std::string("ask ") + caption + ": " + text + Text(" -> %llu", answer));
    return answer;
}
void ShowError(void* context, const char* text, const char* caption) {
    HostLog(context).Add(std::string("error box ") + caption + ": " + text);
    Virtual().ShowError(World(), text, caption);
}
void EndProgram(void* context) {
    HostLog(context).Add("end of the program");
    Virtual().EndProgram(World());
}
bool ProbeSerialPort(void* context, unsigned n) {
    const bool opened = Virtual().ProbeSerialPort(World(), n);
    HostLog(context).Add(Text("port %llu -> %llu", n, opened));
    return opened;
}

const HostServices RecordedHost = {
    .TickCount = TickCount,
    .SleepMs = SleepMs,
    .RequestRepaint = RequestRepaint,
    .AskYesNo = AskYesNo,
    .ShowError = ShowError,
    .EndProgram = EndProgram,
    .ProbeSerialPort = ProbeSerialPort,
};

// ---- The pane and the attempt's events
void SeePane(void* context, const char* text, bool replaced) {
    Recording& log = *static_cast<Recording*>(context);
    if (!text) log.Add("pane clear");
    else log.Add(std::string(replaced ? "pane replace " : "pane append ") + text);
    // The technician unplugs the updated device a moment after being asked to.
    if (text && std::string(text) == "Disconnect device please.")
        sim::At(sim::NowMs() + 3000, [] { sim::UnplugDevices(); });
}

void Hear(void* context, const AttemptEvent& e) {
    static_cast<Recording*>(context)->Add(Text("event %llu", unsigned(e.Kind)));
}

// One whole worker run of a bridge unit and the device behind it, the
// devices plugged in late (the detection prompt turns its spinner), one
// record's first reply lost (a retry), the question answered No. The
// simulator starts afresh; the core is left as the run leaves it.
Recording RunOnce() {
    Recording log;
    RecordingDriver driver{&log};
    sim::Reset(sim::Clock::Virtual, 1000);
    sim::At(2700, [] {
        sim::DeviceConfig unit = OutdatedDeviceForSlot(0);
        unit.BridgeUnit = true;
        sim::PlugBridgedDevices(unit, OutdatedDeviceForSlot(1));
    });
    sim::SetReplyFaultHook([](const sim::RequestInfo& r) {
        sim::ReplyFault fault;
        if (r.Device == 1 && r.Sequence == 3 && r.Repeat == 0) fault.Kind = sim::ReplyFault::Drop;
        return fault;
    });
    sim::SetTimeLimit(30 * 60 * 1000);
    InstallDriver(&Recorded, &driver);
    InstallHost(&RecordedHost, &log);
    SetStatusPaneObserver(SeePane, &log);
    AddAttemptListener(Hear, &log);
    EXPECT_EQ(UpdateWorker(), 0u);
    return log;
}

// Where the two runs part, for the failure message.
std::string FirstDifference(const Recording& a, const Recording& b) {
    for (size_t i = 0; i < a.Lines.size() && i < b.Lines.size(); ++i)
        if (a.Lines[i] != b.Lines[i]) return "line " + std::to_string(i) + ":\n  " + a.Lines[i] + "\n  " + b.Lines[i];
    return "the first " + std::to_string(a.Lines.size()) + " lines, the second " + std::to_string(b.Lines.size());
}

struct CoreStateTest : ::testing::Test {
    void SetUp() override { ResetCoreState(); }
    void TearDown() override {
        ResetCoreState();
        sim::Reset();
    }
};

TEST_F(CoreStateTest, ARunAfterTheResetIsTheSameRunCallForCall) {
    const Recording first = RunOnce();
    ResetCoreState();
    const Recording second = RunOnce();

    // What the run must have gone through, so that a reset that forgets a
    // piece of it shows: the bridge, the retry, the spinner turned, the question.
    auto shows = [&](const std::string& text) {
        for (const auto& line : first.Lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(shows("pane append Bridge mode activated"));
    EXPECT_TRUE(shows("pane replace Reconnect device please. (|)"));
    EXPECT_TRUE(shows(Text("event %llu", unsigned(AttemptEventKind::RecordRetried))));
    EXPECT_TRUE(shows("ask Update done o.k.: Update another device? -> 7"));
    EXPECT_TRUE(shows("end of the program"));
    EXPECT_EQ(sim::Device(1).Commits, 1u);

    ASSERT_EQ(first.Lines.size(), second.Lines.size()) << FirstDifference(first, second);
    EXPECT_TRUE(first.Lines == second.Lines) << FirstDifference(first, second);
}

TEST_F(CoreStateTest, TheResetLeavesEveryStateAsAtProgramStart) {
    RunOnce();
    // And what a run leaves only at times: the echo-less mode, a link fault,
    // a kept final record, a catalogue of a test's own.
    Link.NoEchoMode = 1;
    Link.LinkFault = 2;
    Protocol.FinalRecord.Count = 5;
    Protocol.LastTryCause = Cause::Refused;
    const CatalogueSlot none[CatalogueSlotCount] = {};
    Catalogue.FirmwareCatalogue = none;
    ResetCoreState();
    EXPECT_TRUE(Link == LinkState{});
    EXPECT_TRUE(Protocol == ProtocolState{});
    EXPECT_TRUE(Catalogue == CatalogueState{});
    EXPECT_TRUE(Pane == StatusPaneState{});
    EXPECT_TRUE(Outlet == OutletState{});
    EXPECT_TRUE(DriverSeam == DriverSeamState{});
    EXPECT_TRUE(HostSeam == HostSeamState{});
}

}  // namespace
