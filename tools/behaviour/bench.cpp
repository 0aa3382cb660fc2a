// The harness's situations and the technician's reactions to the pane.
#include "tools/behaviour/bench.h"

#include <cstring>

#include "scenarios/scenarios.h"
#include "sim/device_protocol.h"
#include "sim/sim.h"

namespace behaviour {
namespace {

// How long the technician takes, in milliseconds of virtual time.
constexpr uint64_t UnplugDelayMs = 3000;     // after the pane asks for it, or shows an error
constexpr uint64_t ReplugDelayMs = 3000;     // a pulled device or adapter comes back
constexpr uint64_t LateAdapterMs = 6000;     // the late adapter, from the start
constexpr uint64_t LateDeviceMs = 10000;     // and its device
constexpr uint16_t PulledAtRecord = 20;      // the record on its way when something is pulled
constexpr uint32_t EndlessLimitMs = 15000;   // a worker that waits for ever is stopped here
constexpr uint32_t NoDeviceLimitMs = 30000;  // ten detection windows, and the next attempt's start
constexpr uint32_t GuardLimitMs = 600000;    // a worker that should return stops here otherwise

void UnplugLater() {
    sim::At(sim::NowMs() + UnplugDelayMs, [] { sim::UnplugDevices(); });
}

void Line(ScenarioId id) {
    SetUpScenarioLine(id);
    PlugScenarioDevices(id, 1);
}

// A device on an echoing line, and something pulled while the device takes
// record PulledAtRecord of its first programming run.
void PullDuringRecord(void (*pull)()) {
    static void (*Pull)() = nullptr;
    static bool Pulled = false;
    Pull = pull;
    Pulled = false;
    Line(ScenarioId::Echoing);
    sim::SetRequestHook([](const sim::RequestInfo& r) {
        if (Pulled || r.Device != 0 || r.Command != devproto::CmdWrite || r.Sequence != PulledAtRecord) return;
        Pulled = true;
        Pull();
    });
}

int SearchesSeen = 0;
bool AdapterBack = false;

void UnplugOnError(const std::string& text) {
    if (text == "Update error. Try again please.") UnplugLater();
}

// The device is back once the next attempt searches for it, its flash as it was.
void ReplugOnSecondSearch(const std::string& text) {
    if (text == "Device searching..." && ++SearchesSeen == 2)
        sim::At(sim::NowMs() + ReplugDelayMs, [] { sim::ReplugDevices(); });
}

void ReplugAdapterWhenMissed(const std::string& text) {
    if (text == "Insert USB adapter please." && !AdapterBack) {
        AdapterBack = true;
        sim::At(sim::NowMs() + ReplugDelayMs, [] { sim::PlugAdapter(); });
    }
}

}  // namespace

const Bench Benches[] = {
    {"default", "one device on an echoing line, updated", [] { Line(ScenarioId::Echoing); }, nullptr,
     GuardLimitMs},
    {"no-echo", "one device on a line without echo, updated", [] { Line(ScenarioId::NoEcho); }, nullptr,
     GuardLimitMs},
    {"bridge", "a bridge unit and the device behind it, both updated", [] { Line(ScenarioId::Bridge); },
     nullptr, GuardLimitMs},
    {"flaky", "replies lost or damaged, requests sent again", [] { Line(ScenarioId::Flaky); }, nullptr,
     GuardLimitMs},
    {"up-to-date", "a device already up to date, unplugged after the error", [] { Line(ScenarioId::UpToDate); },
     UnplugOnError, EndlessLimitMs},
    {"unsupported", "a device without an image, its box, unplugged after the error",
     [] { Line(ScenarioId::Unsupported); }, UnplugOnError, EndlessLimitMs},
    {"no-device", "an adapter and no device: ten detection windows, and again",
     [] { SetUpScenarioLine(ScenarioId::Echoing); }, nullptr, NoDeviceLimitMs},
    {"adapter-late", "no adapter at the start; the adapter, then the device, plugged in late",
     [] {
         SetUpScenarioLine(ScenarioId::Late);
         sim::Adapter().Present = false;
         const uint64_t start = sim::NowMs();
         sim::At(start + LateAdapterMs, [] { sim::PlugAdapter(); });
         sim::At(start + LateDeviceMs, [] { PlugScenarioDevices(ScenarioId::Late, 1); });
     },
     nullptr, GuardLimitMs},
    {"device-unplugged", "the device pulled during a record, back for the next attempt",
     [] { PullDuringRecord([] { sim::UnplugDevices(); }); }, ReplugOnSecondSearch, GuardLimitMs},
    {"adapter-pulled", "the adapter pulled during a record, plugged in again when asked for",
     [] { PullDuringRecord([] { sim::PullAdapter(); }); }, ReplugAdapterWhenMissed, GuardLimitMs},
};
const int BenchCount = int(sizeof Benches / sizeof Benches[0]);

const Bench* FindBench(const char* name) {
    for (const Bench& b : Benches)
        if (std::strcmp(b.Name, name) == 0) return &b;
    return nullptr;
}

void TechnicianSees(const Bench& bench, const std::string& text) {
    if (text == "Disconnect device please.") UnplugLater();
    if (bench.OnPane) bench.OnPane(text);
}

}  // namespace behaviour
