// The mix of devices a simulated line brings (zepran-devsim --mix, zepran
// --simulate --mix): each new device drawn with a fault of its own, or none,
// at rates that can be set. A seed and a station number give one stream of
// draws, the same on every machine and in every run, so that a shift can be
// trained on again; stations of one seed draw apart.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "scenarios/scenarios.h"

// What a new device of the mix brings. Each fault is named as the option
// that gives every device that fault.
enum class MixKind : uint8_t { None, Flaky, UpToDate, Unsupported, NoIdentity, BadRecord, NoFinalAck };
constexpr int MixKindCount = int(MixKind::NoFinalAck) + 1;

struct MixFault {
    MixKind Kind;
    const char* Name;
    uint8_t DefaultPercent;  // of new devices
    const char* Summary;
};
// The faults a device may be drawn with, in the order they are drawn.
constexpr int MixFaultCount = MixKindCount - 1;
extern const MixFault MixFaults[MixFaultCount];
// The name of a kind ("none" for a device without a fault).
const char* MixKindName(MixKind kind);
// The faults with their default rates, one line each, every line begun
// with `indent` spaces: for a program's help text.
std::string MixFaultTable(int indent);

// Percent of new devices drawn with each fault (MixKind order; None's entry
// unused: the rest of the devices have none). The rates add up to 100 at most.
struct MixRates {
    uint8_t Percent[MixKindCount];
};
MixRates DefaultMixRates();
// The rates of `text` ("noidentity=10,flaky=20": faults from MixFaults,
// each 0 to 100, the total at most 100); a fault not named is not drawn.
// False with a one-line reason in `error`, and `rates` left as they were.
bool ParseMixRates(const char* text, MixRates* rates, char* error, size_t size);
// A SEED: digits only, 0 to 4294967295.
bool ParseMixSeed(const char* text, uint32_t* seed);

// What a program was asked for: --mix SEED, and --mix-rates.
struct MixRequest {
    bool On = false;
    uint32_t Seed = 0;
    MixRates Rates = DefaultMixRates();
};

// The draws of one station's line, and the device they put on it now.
struct DeviceMix {
    MixRates Rates;
    std::mt19937 Faults;   // which fault, and where it strikes
    std::mt19937 Timing;   // the technician's pace, apart from the faults
    MixKind Current = MixKind::None;  // the device on the line now
    uint32_t FlakyTries = 0;          // its first tries, for a flaky one
};

// Starts the draws of `station` (from 1) for `seed`, and lets the mix shape
// the replies of the devices it plugs (sim::SetReplyFaultHook): after
// sim::Reset and the scenario's line, before the first device.
void StartMix(DeviceMix* mix, uint32_t seed, int station, const MixRates& rates);
// The kind of the next device, drawn; BadRecord draws where its flash fails.
struct MixedDevice {
    MixKind Kind;
    int32_t RefusedRecord;  // BadRecord: the record never taken; else -1
};
MixedDevice DrawMixedDevice(DeviceMix* mix);
// Puts a drawn device on the line, numbered `batch`:`serial`.
void PlugMixedDevice(DeviceMix* mix, const MixedDevice& device, uint16_t serial,
                     uint16_t batch = SimulatedBatch);
// A pause of the technician's, drawn from `lowMs` to `highMs`.
uint32_t MixPauseMs(DeviceMix* mix, uint32_t lowMs, uint32_t highMs);
