// The mix's draws and the devices they plug. std::mt19937 and std::seed_seq
// are defined to the bit by the standard, and a draw is taken from their
// raw output, never through a distribution (whose results the standard
// leaves to each library): a seed draws the same devices everywhere.
#include "scenarios/mix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/device_protocol.h"

// The number after each summary is the attempt's outcome in the record.
const MixFault MixFaults[MixFaultCount] = {
    {MixKind::Flaky, "flaky", 10, "lost or damaged replies (0)"},
    {MixKind::UpToDate, "uptodate", 5, "already up to date (122)"},
    {MixKind::Unsupported, "unsupported", 2, "no image in the catalogue (121)"},
    {MixKind::NoIdentity, "noidentity", 3, "identity request unanswered (7)"},
    {MixKind::BadRecord, "badrecord", 3, "a record never taken (201)"},
    {MixKind::NoFinalAck, "no-final-ack", 2, "final record unanswered (2)"},
};

namespace {
// The two streams of a station, told apart by a third word of the seed.
constexpr uint32_t FaultStream = 1, TimingStream = 2;

const MixFault* FindFault(const std::string& name) {
    for (const MixFault& f : MixFaults)
        if (name == f.Name) return &f;
    return nullptr;
}

// What the mix does to the replies of the device on the line now.
sim::ReplyFault MixReply(DeviceMix* mix, const sim::RequestInfo& request) {
    switch (mix->Current) {
    case MixKind::Flaky:
        return FlakyReply(request, &mix->FlakyTries);
    case MixKind::NoFinalAck:
        if (!request.Probe && request.Command == devproto::CmdFinal) {
            sim::ReplyFault fault;
            fault.Kind = sim::ReplyFault::Drop;
            return fault;
        }
        return {};
    default:
        return {};
    }
}
}  // namespace

const char* MixKindName(MixKind kind) {
    for (const MixFault& f : MixFaults)
        if (f.Kind == kind) return f.Name;
    return "none";
}

std::string MixFaultTable(int indent) {
    std::string table;
    for (const MixFault& f : MixFaults) {
        char line[160];
        std::snprintf(line, sizeof line, "%*s%-12s %3u%%  %s\n", indent, "", f.Name, unsigned(f.DefaultPercent), f.Summary);
        table += line;
    }
    return table;
}

MixRates DefaultMixRates() {
    MixRates rates{};
    for (const MixFault& f : MixFaults) rates.Percent[int(f.Kind)] = f.DefaultPercent;
    return rates;
}

bool ParseMixRates(const char* text, MixRates* rates, char* error, size_t size) {
    MixRates set{};  // the list is the whole mix
    const std::string all = text ? text : "";
    size_t at = 0;
    do {
        const size_t comma = all.find(',', at);
        const std::string item = all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? all.size() + 1 : comma + 1;
        const size_t equals = item.find('=');
        const MixFault* fault = FindFault(item.substr(0, equals));
        if (equals == std::string::npos || !fault) {
            std::string names;
            for (const MixFault& f : MixFaults) names += std::string(names.empty() ? "" : ", ") + f.Name;
            std::snprintf(error, size, "'%s' is no FAULT=PERCENT (a fault is one of %s)", item.c_str(), names.c_str());
            return false;
        }
        const std::string number = item.substr(equals + 1);
        char* end = nullptr;
        const bool digits = !number.empty() && number[0] >= '0' && number[0] <= '9';
        const long percent = digits ? std::strtol(number.c_str(), &end, 10) : -1;
        if (percent < 0 || percent > 100 || *end) {
            std::snprintf(error, size, "'%s': the percent of %s is a number from 0 to 100", item.c_str(), fault->Name);
            return false;
        }
        set.Percent[int(fault->Kind)] = uint8_t(percent);
    } while (at <= all.size());
    int total = 0;
    for (const MixFault& f : MixFaults) total += set.Percent[int(f.Kind)];
    if (total > 100) {
        std::snprintf(error, size, "the rates add up to %d%%, more than every device", total);
        return false;
    }
    *rates = set;
    return true;
}

bool ParseMixSeed(const char* text, uint32_t* seed) {
    if (!text || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (*end || errno || n > 0xFFFFFFFFull) return false;
    *seed = uint32_t(n);
    return true;
}

void StartMix(DeviceMix* mix, uint32_t seed, int station, const MixRates& rates) {
    mix->Rates = rates;
    std::seed_seq faults{seed, uint32_t(station), FaultStream};
    std::seed_seq timing{seed, uint32_t(station), TimingStream};
    mix->Faults.seed(faults);
    mix->Timing.seed(timing);
    mix->Current = MixKind::None;
    sim::SetReplyFaultHook([mix](const sim::RequestInfo& request) { return MixReply(mix, request); });
}

MixedDevice DrawMixedDevice(DeviceMix* mix) {
    const uint32_t draw = uint32_t(mix->Faults() % 100);
    MixedDevice device = {MixKind::None, -1};
    uint32_t below = 0;
    for (const MixFault& f : MixFaults) {
        below += mix->Rates.Percent[int(f.Kind)];
        if (draw < below) {
            device.Kind = f.Kind;
            break;
        }
    }
    if (device.Kind == MixKind::BadRecord) {
        const uint32_t records = ImageRecordCount();
        device.RefusedRecord = records ? int32_t(mix->Faults() % records) : 0;
    }
    return device;
}

void PlugMixedDevice(DeviceMix* mix, const MixedDevice& device, uint16_t serial, uint16_t batch) {
    ScenarioId id = ScenarioId::Echoing;
    switch (device.Kind) {
    case MixKind::UpToDate: id = ScenarioId::UpToDate; break;
    case MixKind::Unsupported: id = ScenarioId::Unsupported; break;
    case MixKind::NoIdentity: id = ScenarioId::NoIdentity; break;
    case MixKind::BadRecord: id = ScenarioId::BadRecord; break;
    default: break;  // flaky and no-final-ack are the mix's replies to an ordinary device
    }
    sim::DeviceConfig config = ScenarioDevice(id, serial, batch);
    if (device.Kind == MixKind::BadRecord) config.RefusedRecord = device.RefusedRecord;
    mix->Current = device.Kind;
    mix->FlakyTries = 0;  // each flaky device loses the same replies of its own
    sim::PlugDevice(config);
}

uint32_t MixPauseMs(DeviceMix* mix, uint32_t lowMs, uint32_t highMs) {
    if (highMs <= lowMs) return lowMs;
    return lowMs + uint32_t(mix->Timing() % (highMs - lowMs + 1));
}
