// The firmware catalogue compiled into the program: seven slots of name,
// displayed version and image, the two stored request frames, the image
// header fields and the record walk.
#pragma once
#include <cstdint>

constexpr int CatalogueSlotCount = 7;
constexpr uint32_t ImageHeaderSize = 16;
constexpr uint32_t SlotNameSize = 16;  // at most 15 characters and the NUL
constexpr uint16_t WildcardVersion = 0xFEED;
constexpr uint8_t ValidImageMarker = 0x01;
constexpr uint8_t SkippedImageMarker = 0xFE;

// A slot is empty (no name, no image) or complete.
struct CatalogueSlot {
    char Name[SlotNameSize];
    uint8_t Version[4];  // byte 0 minor, byte 1 major, bytes 2 and 3 zero
    const uint8_t* Image;  // ImageHeader then the record stream; null when empty
    uint32_t ImageSize;    // header and stream, in bytes
    uint8_t ImageSha256[32];  // SHA-256 of the image file, from the build; zeros when empty
};

// The catalogue built from catalogue/; the one in use is
// Catalogue.FirmwareCatalogue (catalogue/catalogue_state.h).
extern const CatalogueSlot ShippedCatalogue[CatalogueSlotCount];

// SHA-256 over the shipped catalogue as built: for each slot in order its
// 16-byte name field, its 4 version bytes, its image size (4 bytes, little
// endian) and its image; then both stored frames (length byte and bytes).
extern const uint8_t ShippedCatalogueSha256[32];

// The stored request frames: a length byte, then that many frame bytes.
extern const uint8_t ShippedInfoRequestFrame[];
extern const uint8_t ShippedBridgeRequestFrame[];

bool SlotHasName(const CatalogueSlot& slot);
// True when the slot carries an image at least as long as its header.
bool SlotHasImage(const CatalogueSlot& slot);
// The slot's name as a NUL-terminated text of at most 15 characters, even
// where the 16-byte field lacks its NUL.
void CopySlotName(const CatalogueSlot& slot, char out[SlotNameSize]);

// ImageHeader fields (16-bit fields little-endian).
uint8_t ImageFormatMarker(const uint8_t* image);
uint16_t ImageHardwareId(const uint8_t* image);
uint16_t ImageBootloaderId(const uint8_t* image);
uint16_t ImageSoftwareVersion(const uint8_t* image);

enum RecordType : uint8_t {
    EndRecord = 0,
    FrameRecord = 1,
    SlowFrameRecord = 2,
    FinalFrameRecord = 3,
    StopRecord = 4,
    R5FrameRecord = 5,
};

struct ProgramRecord {
    uint8_t Type;            // 0..15
    uint32_t PayloadLength;  // types 1..5 only, else 0
    const uint8_t* Payload;  // types 1..5 only, else null
    uint32_t Next;           // offset of the record after this one
};

// The record walk: reads the record at `offset` (16 for the first). Returns
// false at the EndRecord, and also where the record would run past the end of
// the image, so that a walk never reads outside it, and at a record of a sent
// type (1, 2, 3, 5) with an empty payload.
bool ReadRecord(const uint8_t* image, uint32_t imageSize, uint32_t offset, ProgramRecord* record);
// True for the record types whose payload goes to the device: 1, 2, 3 and 5.
bool RecordIsSent(uint8_t type);
// True when a walk that stopped at `offset` stopped at an EndRecord; false
// when it stopped at a record it could not take (a broken image).
bool WalkEndedAtEndRecord(const uint8_t* image, uint32_t imageSize, uint32_t offset);
