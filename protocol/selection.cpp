// Choosing the catalogue image for the connected device, and the list of
// supported devices.
#include "protocol/selection.h"

#include <cstdio>
#include <cstring>

#include "pane/status_pane.h"
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_state.h"
#include "protocol/identity.h"
#include "protocol/protocol_state.h"

namespace {
// Tested before a separator is added, so a line may pass 80 characters by the entry that crossed
// the limit.
constexpr uint32_t ListLineBreakAfter = 80;  // characters on a line of the list

// Slots that the supported-devices list shows.
bool SlotIsListed(const CatalogueSlot& slot) {
    // The image test comes before the marker test so that the marker is read only from a slot that
    // has an image.
    return SlotHasName(slot) && SlotHasImage(slot) && ImageFormatMarker(slot.Image) == ValidImageMarker;
}
}  // namespace

FirmwareChoice SelectFirmware() {
    char line[StatusLineSize];
    for (int s = 0; s < CatalogueSlotCount; ++s) {
        const CatalogueSlot& slot = Catalogue.FirmwareCatalogue[s];
        if (!SlotHasImage(slot)) continue;
        const uint8_t marker = ImageFormatMarker(slot.Image);
        if (marker == SkippedImageMarker) continue;
        if (marker != ValidImageMarker) {
            std::snprintf(line, sizeof line, "Error - pu[0]!=0x01 (%02X)", marker);
            AppendStatusLine(line);
            continue;
        }
        if (ImageHardwareId(slot.Image) != Protocol.DeviceIdentity.HardwareId) continue;
        if (ImageBootloaderId(slot.Image) != Protocol.DeviceIdentity.BootloaderId) continue;
        const uint16_t version = ImageSoftwareVersion(slot.Image);
        if (version < Protocol.DeviceIdentity.SoftwareVersion && version != WildcardVersion) continue;

        char name[SlotNameSize];
        CopySlotName(slot, name);
        std::snprintf(line, sizeof line, "%s ver. %02X.%02X", name, slot.Version[1], slot.Version[0]);
        AppendStatusLine(line);
        if (version == Protocol.DeviceIdentity.SoftwareVersion) return FirmwareChoice::DeviceUpToDate;
        return SlotChoice(s);
    }
    return FirmwareChoice::NoMatchingImage;
}

namespace {
// Appends `piece` to the NUL-terminated `text` of `size` bytes, cutting it
// where the buffer ends.
void AppendBounded(char* text, size_t size, const char* piece) {
    // Without this test, size - 1 would wrap to a huge bound for strnlen.
    if (size == 0) return;
    // A full buffer gives used = size - 1, leaving one byte, into which snprintf puts just the
    // NUL.
    const size_t used = strnlen(text, size - 1);
    std::snprintf(text + used, size - used, "%s", piece);
}
}  // namespace

void ListSupportedDevices(char* text, size_t size) {
    char line[StatusLineSize] = "";
    size_t used = 0;  // characters in line since the last break
    bool first = true;
    for (int s = 0; s < CatalogueSlotCount; ++s) {
        const CatalogueSlot& slot = Catalogue.FirmwareCatalogue[s];
        if (!SlotIsListed(slot)) continue;
        if (!first) {
            if (used > ListLineBreakAfter) {
                std::snprintf(line + used, sizeof line - used, ",\r\n");
                AppendBounded(text, size, line);
                used = 0;
                line[0] = '\0';
            } else {
                used += std::snprintf(line + used, sizeof line - used, ", ");
            }
        }
        first = false;
        char name[SlotNameSize];
        CopySlotName(slot, name);
        const uint16_t hardware = ImageHardwareId(slot.Image);
        used += std::snprintf(line + used, sizeof line - used, "%s (H:%02X%02X)", name, hardware >> 8,
                              hardware & 0xFF);
    }
    AppendBounded(text, size, line);
}
