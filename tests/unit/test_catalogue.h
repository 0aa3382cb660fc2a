// Small catalogues for tests: images made from a header and a raw record
// stream, put in place of the shipped catalogue until the test ends.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_state.h"

// A 16-byte image header followed by `stream` (an EndRecord alone by default).
inline std::vector<uint8_t> ImageWithHeader(uint8_t marker, uint16_t hardware, uint16_t bootloader, uint16_t software,
                                      const std::vector<uint8_t>& stream = {EndRecord}) {
    std::vector<uint8_t> image{marker,
                               0,
                               0,
                               0,
                               0,
                               0,
                               uint8_t(hardware),
                               uint8_t(hardware >> 8),
                               uint8_t(bootloader),
                               uint8_t(bootloader >> 8),
                               uint8_t(software),
                               uint8_t(software >> 8),
                               0xFF,
                               0xFF,
                               0xFF,
                               0xFF};
    image.insert(image.end(), stream.begin(), stream.end());
    return image;
}

// Seven slots, empty until filled; installed as FirmwareCatalogue on
// construction and replaced by the shipped one again on destruction.
struct OwnCatalogue {
    CatalogueSlot Slots[CatalogueSlotCount] = {};
    std::vector<uint8_t> Images[CatalogueSlotCount];

    OwnCatalogue() { Catalogue.FirmwareCatalogue = Slots; }
    ~OwnCatalogue() { ResetCatalogue(); }
    OwnCatalogue(const OwnCatalogue&) = delete;
    OwnCatalogue& operator=(const OwnCatalogue&) = delete;

    void Fill(int slot, const std::string& name, uint8_t minor, uint8_t major, std::vector<uint8_t> image) {
        CatalogueSlot& s = Slots[slot];
        std::memset(s.Name, 0, sizeof s.Name);
        std::memcpy(s.Name, name.data(), name.size() < SlotNameSize ? name.size() : SlotNameSize);
        s.Version[0] = minor;
        s.Version[1] = major;
        Images[slot] = std::move(image);
        s.Image = Images[slot].data();
        s.ImageSize = uint32_t(Images[slot].size());
    }
};
