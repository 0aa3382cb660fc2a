// The simulator's scenarios and their devices. Identities are read from the
// catalogue's image headers, so the devices keep fitting when the catalogue
// changes.
#include "scenarios/scenarios.h"

#include <cstring>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_state.h"

// Turns a scenario into line settings, reply faults and device configurations for the simulator.
// SetUpScenarioLine prepares the line, then PlugScenarioDevices builds the device through
// ScenarioDevice, which alters an ordinary device made by CatalogueDevice. Both the devices and
// the record count rest on the slot SlotWithImage picks, so they describe the same image. With no
// image in the catalogue the devices keep the simulator's default identity and only get their
// numbers.
const Scenario Scenarios[] = {
    {ScenarioId::Echoing, "default", "one device on an echoing line", true},
    {ScenarioId::NoEcho, "noecho", "one device, no echo on the line", true},
    {ScenarioId::Bridge, "bridge", "a bridge unit with a device behind it", true},
    {ScenarioId::UpToDate, "uptodate", "a device already up to date", true},
    {ScenarioId::Unsupported, "unsupported", "a device with no image in the catalogue", true},
    {ScenarioId::Flaky, "flaky", "replies lost or damaged, requests resent", true},
    {ScenarioId::NoIdentity, "noidentity", "the identity request never answered", true},
    {ScenarioId::BadRecord, "badrecord", "one record never taken by the flash", true},
    {ScenarioId::Late, "late", "adapter and device plugged in late", false},
};
const int ScenarioCount = int(sizeof Scenarios / sizeof Scenarios[0]);

namespace {
// The flaky line: which first tries of a request lose or spoil their reply.
constexpr uint32_t DropEvery = 8, DropAt = 3;
// Drops fall on first tries 3, 11, 19 and damage on 6, 17, 28. Try 83 is the first to fit both.
constexpr uint32_t DamageEvery = 11, DamageAt = 6;

// Returns -1 only when no slot has an image, so a caller tests the result before indexing the
// catalogue. A wanted slot out of range falls back like an empty one.
int SlotWithImage(int wanted) {
    if (wanted >= 0 && wanted < CatalogueSlotCount && SlotHasImage(Catalogue.FirmwareCatalogue[wanted]))
        return wanted;
    for (int s = 0; s < CatalogueSlotCount; ++s)
        if (SlotHasImage(Catalogue.FirmwareCatalogue[s])) return s;
    return -1;
}

bool CatalogueHasHardware(uint16_t hardwareId) {
    for (int s = 0; s < CatalogueSlotCount; ++s)
        if (SlotHasImage(Catalogue.FirmwareCatalogue[s]) &&
            ImageHardwareId(Catalogue.FirmwareCatalogue[s].Image) == hardwareId)
            return true;
    return false;
}

// A slot for a device of another model than slot 0's, if the catalogue has one.
int OtherModelSlot() {
    // When all images are for one model, the result is the first slot with an image, and the
    // device behind the bridge is the same model as the unit. A -1 is passed on for
    // CatalogueDevice to handle.
    const int first = SlotWithImage(0);
    if (first < 0) return first;
    const uint16_t model = ImageHardwareId(Catalogue.FirmwareCatalogue[first].Image);
    for (int s = 0; s < CatalogueSlotCount; ++s)
        if (SlotHasImage(Catalogue.FirmwareCatalogue[s]) && ImageHardwareId(Catalogue.FirmwareCatalogue[s].Image) != model)
            return s;
    return first;
}

}  // namespace

sim::ReplyFault FlakyReply(const sim::RequestInfo& request, uint32_t* firstTries) {
    sim::ReplyFault fault;
    // Returning before the count keeps repeats from shifting the pattern, which depends on first
    // tries alone.
    if (request.Repeat != 0) return fault;  // a request sent again is answered
    ++*firstTries;
    // The drop is tested first, so it wins where both patterns meet.
    if (*firstTries % DropEvery == DropAt) fault.Kind = sim::ReplyFault::Drop;
    else if (*firstTries % DamageEvery == DamageAt) fault.Kind = sim::ReplyFault::BadCrc;
    return fault;
}

uint32_t ImageRecordCount() {
    const int s = SlotWithImage(0);
    if (s < 0) return 0;
    const CatalogueSlot& slot = Catalogue.FirmwareCatalogue[s];
    uint32_t count = 0;
    ProgramRecord record;
    // The walk starts behind the header and follows each record's Next until ReadRecord finds no
    // more. The final record is left out because the count bounds the records that can be refused
    // in mid-image.
    for (uint32_t at = ImageHeaderSize; ReadRecord(slot.Image, slot.ImageSize, at, &record); at = record.Next)
        if (RecordIsSent(record.Type) && record.Type != FinalFrameRecord) ++count;
    return count;
}

const Scenario* FindScenario(const char* name) {
    for (const auto& s : Scenarios)
        if (std::strcmp(s.Name, name) == 0) return &s;
    return nullptr;
}

sim::DeviceConfig CatalogueDevice(int slot, uint16_t serial, uint16_t batch) {
    sim::DeviceConfig device;
    device.Number1 = batch;
    device.Number2 = serial;
    const int s = SlotWithImage(slot);
    if (s < 0) return device;
    const uint8_t* image = Catalogue.FirmwareCatalogue[s].Image;
    device.HardwareId = ImageHardwareId(image);
    device.BootloaderId = ImageBootloaderId(image);
    const uint16_t version = ImageSoftwareVersion(image);
    // An image of version 5 gives a device at 4. Version 0 stays 0, since subtracting would wrap
    // to 65535 and make the device look newer than the image.
    device.SoftwareVersion = version > 0 ? uint16_t(version - 1) : 0;
    return device;
}

void SetUpScenarioLine(ScenarioId id) {
    sim::Line().Echo = id != ScenarioId::NoEcho;
    // Counted outside the hook: the simulator calls a copy of it each time.
    static uint32_t flakyTries;
    // The counter outlives a scenario, so it is cleared here to make each flaky line start the
    // same pattern again.
    flakyTries = 0;
    if (id == ScenarioId::Flaky)
        sim::SetReplyFaultHook([](const sim::RequestInfo& request) { return FlakyReply(request, &flakyTries); });
}

sim::DeviceConfig ScenarioDevice(ScenarioId id, uint16_t serial, uint16_t batch) {
    sim::DeviceConfig device = CatalogueDevice(0, serial, batch);
    // Each case changes one property of the ordinary device. Scenarios without a case get it
    // unchanged.
    switch (id) {
    case ScenarioId::Bridge:
        device.BridgeUnit = true;
        break;
    case ScenarioId::UpToDate: {
        const int s = SlotWithImage(0);
        if (s >= 0) device.SoftwareVersion = ImageSoftwareVersion(Catalogue.FirmwareCatalogue[s].Image);
        break;
    }
    case ScenarioId::Unsupported: {
        // Steps of 0x0100 change only the high byte. From 0x0200, with 0x0300 also in the
        // catalogue, the result is 0x0400. The sum may wrap past 0xFFFF, and 0 is skipped.
        uint16_t model = uint16_t(device.HardwareId + 0x0100);
        while (model == 0 || CatalogueHasHardware(model)) model = uint16_t(model + 0x0100);
        device.HardwareId = model;
        break;
    }
    case ScenarioId::NoIdentity:
        device.AnswersRequests = false;
        break;
    // With 9 counted records, record 4 is refused.
    case ScenarioId::BadRecord:
        // Half-way through the image, so that the progress has counted up.
        device.RefusedRecord = int32_t(ImageRecordCount() / 2);
        break;
    default:
        break;
    }
    return device;
}

// With serial 7 a bridge unit is numbered 7 and the device behind it 8. After serial 65535 the
// second number wraps to 0.
void PlugScenarioDevices(ScenarioId id, uint16_t serial, uint16_t batch) {
    const sim::DeviceConfig device = ScenarioDevice(id, serial, batch);
    if (id == ScenarioId::Bridge)
        sim::PlugBridgedDevices(device, CatalogueDevice(OtherModelSlot(), uint16_t(serial + 1), batch));
    else
        sim::PlugDevice(device);
}
