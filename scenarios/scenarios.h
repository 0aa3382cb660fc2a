// The situations the built-in simulator can show (zepran --simulate) or
// stand for on a pseudo-terminal (zepran-devsim), and the simulated devices
// for them, whose identities come from the catalogue built into the program.
#pragma once
#include <cstdint>

#include "sim/sim.h"

enum class ScenarioId { Echoing, NoEcho, Bridge, UpToDate, Unsupported, Flaky, NoIdentity, BadRecord, Late };

struct Scenario {
    ScenarioId Id;
    const char* Name;
    const char* Summary;
    bool OnPty;  // zepran-devsim offers it too
};

extern const Scenario Scenarios[];
extern const int ScenarioCount;

// The scenario of that name; null when there is none.
const Scenario* FindScenario(const char* name);

// Number1 of a simulated device unless told otherwise: its production batch.
constexpr uint16_t SimulatedBatch = 2024;

// A device fitting catalogue slot `slot` (the first slot with an image when
// that one has none), with the firmware just before the catalogue's;
// numbered `batch`:`serial` (Number1, Number2).
sim::DeviceConfig CatalogueDevice(int slot, uint16_t serial, uint16_t batch = SimulatedBatch);

// The line and its faults for the scenario, after sim::Reset.
void SetUpScenarioLine(ScenarioId id);
// The flaky line's fault for one reply: some first tries of a request lose
// or spoil their reply, a request sent again is answered. `firstTries`
// counts the first tries so far (0 for a fresh line).
sim::ReplyFault FlakyReply(const sim::RequestInfo& request, uint32_t* firstTries);

// The scenario's one device (a bridge scenario's unit), fresh from the
// factory, numbered `batch`:`serial`.
sim::DeviceConfig ScenarioDevice(ScenarioId id, uint16_t serial, uint16_t batch = SimulatedBatch);
// The records of the first catalogue image that the device records, before
// its final record: the sequence numbers a programming run sends.
uint32_t ImageRecordCount();
// Puts the scenario's device (or bridge unit and device) on the line, each
// fresh from the factory; `serial` (and serial + 1 behind a bridge) numbers
// them within `batch`.
void PlugScenarioDevices(ScenarioId id, uint16_t serial, uint16_t batch = SimulatedBatch);
