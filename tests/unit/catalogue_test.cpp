// The shipped catalogue as compiled into the program, the record walk over
// every record type and over broken streams, and the image check.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/image_check.h"
#include "link/exchange.h"
#include "sim/device_protocol.h"
#include "test_catalogue.h"
#include "catalogue/catalogue_state.h"

namespace {

// One entry holds what ReadRecord reported for a record. Offset is that of the two-byte header, so
// a payload starts at Offset + 2. The payload pointer is not kept; a test that needs the bytes
// calls ReadRecord itself.
struct WalkedRecord {
    uint8_t Type;
    uint32_t Offset;
    uint32_t Length;
};

// Every record before the walk stops, and the offset where it stopped.
std::vector<WalkedRecord> Walk(const uint8_t* image, uint32_t size, uint32_t* stoppedAt = nullptr) {
    std::vector<WalkedRecord> records;
    uint32_t offset = ImageHeaderSize;
    ProgramRecord record;
    // ReadRecord gives false at an EndRecord and also at a record it cannot take, so the loop
    // alone does not tell the two apart. A test that cares has to look at the offset where the
    // walk stopped.
    while (ReadRecord(image, size, offset, &record)) {
        records.push_back({record.Type, offset, record.PayloadLength});
        offset = record.Next;
    }
    // The offset moves only after a successful read, so this is the header of the refused record,
    // or the image size when the stream ran out without an EndRecord.
    if (stoppedAt) *stoppedAt = offset;
    return records;
}

// A request frame in the device's layout: start byte, its own length, a CRC
// over the whole frame that comes out as zero.
void ExpectRequestFrame(const uint8_t* frame, uint32_t length, uint8_t command, const std::string& what) {
    SCOPED_TRACE(what);
    // A frame shorter than the fixed overhead must leave the helper here, because the checks below
    // index its start, command and length fields.
    ASSERT_GE(length, devproto::Overhead);
    EXPECT_EQ(frame[0], devproto::RequestStart);
    EXPECT_EQ(frame[devproto::OffCommand], command);
    // The length field counts the whole frame, overhead and CRC included, and not just the body.
    EXPECT_EQ(devproto::Le16(frame + devproto::OffLength), length);
    EXPECT_EQ(FrameCrc16(frame, length), 0);
    // The echo of a request, read as reply bytes in the echo-less mode, must
    // never look like the start of a reply.
    for (uint32_t i = 0; i < length; ++i)
        ASSERT_TRUE(frame[i] != ProbeReplyStartByte && frame[i] != ReplyStartByte) << "byte " << i;
}

// ---- The shipped catalogue ----------------------------------------------

TEST(ShippedCatalogue, SixNamedSlotsWithImagesAndAnEmptySeventh) {
    // The last slot is left out of the loop, since it is the empty one and is checked on its own
    // below.
    for (int s = 0; s < CatalogueSlotCount - 1; ++s) {
        SCOPED_TRACE(s);
        const CatalogueSlot& slot = ShippedCatalogue[s];
        ASSERT_TRUE(SlotHasName(slot));
        ASSERT_TRUE(SlotHasImage(slot));
        // The search is bounded by the field size, so a name without a terminator cannot send it
        // into the fields behind. Such a name gives SlotNameSize and fails the next check, which
        // wants room for the terminator.
        const size_t length = strnlen(slot.Name, SlotNameSize);
        EXPECT_LE(length, SlotNameSize - 1);
        for (size_t i = 0; i < length; ++i) EXPECT_TRUE(slot.Name[i] >= 0x20 && slot.Name[i] < 0x7F);
        EXPECT_EQ(slot.Version[2], 0);
        EXPECT_EQ(slot.Version[3], 0);
    }
    const CatalogueSlot& last = ShippedCatalogue[CatalogueSlotCount - 1];
    EXPECT_FALSE(SlotHasName(last));
    EXPECT_FALSE(SlotHasImage(last));
    // SlotHasImage also turns down an image shorter than its header, so the pointer and the size
    // are checked separately to show that the slot is really blank.
    EXPECT_EQ(last.Image, nullptr);
    EXPECT_EQ(last.ImageSize, 0u);
}

TEST(ShippedCatalogue, TwoModelsInThreeLanguagesShareBootloaderSoftwareAndVersion) {
    // Both sets drop duplicates, so a size of six after the loop proves that no two slots share a
    // hardware word or a name.
    std::set<uint16_t> hardware;
    std::set<std::string> names;
    const CatalogueSlot& first = ShippedCatalogue[0];
    for (int s = 0; s < 6; ++s) {
        SCOPED_TRACE(s);
        const CatalogueSlot& slot = ShippedCatalogue[s];
        EXPECT_EQ(ImageFormatMarker(slot.Image), ValidImageMarker);
        hardware.insert(ImageHardwareId(slot.Image));
        names.insert(slot.Name);
        EXPECT_EQ(ImageBootloaderId(slot.Image), ImageBootloaderId(first.Image));
        EXPECT_EQ(ImageSoftwareVersion(slot.Image), ImageSoftwareVersion(first.Image));
        EXPECT_EQ(slot.Version[0], first.Version[0]);
        EXPECT_EQ(slot.Version[1], first.Version[1]);
        // Bytes 1 to 5 and 12 to 15 are fixed filler. In a 16-byte header that leaves seven bytes,
        // the room for one marker byte and three 16-bit words.
        for (uint32_t i = 1; i < 6; ++i) EXPECT_EQ(slot.Image[i], 0) << "reserved byte " << i;
        for (uint32_t i = 12; i < 16; ++i) EXPECT_EQ(slot.Image[i], 0xFF) << "reserved byte " << i;
    }
    EXPECT_EQ(hardware.size(), 6u);
    EXPECT_EQ(names.size(), 6u);
    // Two models: the high bytes of the hardware words fall into two groups of three.
    std::multiset<uint8_t> models;
    // The multiset keeps one entry per hardware word, so its counts are group sizes. A word 0x1234
    // would be filed under 0x12.
    for (uint16_t h : hardware) models.insert(uint8_t(h >> 8));
    // Two distinct high bytes alone would also allow a split of five and one, so the loop below
    // checks that each group has three members.
    ASSERT_EQ(std::set<uint8_t>(models.begin(), models.end()).size(), 2u);
    for (uint8_t m : models) EXPECT_EQ(models.count(m), 3u);
}

TEST(ShippedCatalogue, EveryImageHasTheRecordShapeOfADeliveredImage) {
    // The set collects the index of the short record from each image. Six entries at the end mean
    // that no two images have it at the same index.
    std::set<uint32_t> shortPositions;
    for (int s = 0; s < 6; ++s) {
        SCOPED_TRACE(s);
        const CatalogueSlot& slot = ShippedCatalogue[s];
        // The figure follows from the record shape below, with two header bytes per record: 37 *
        // 2080 + 460 + 3 * 172 = 77936, and one more byte for the EndRecord gives 77937.
        EXPECT_EQ(slot.ImageSize - ImageHeaderSize, 77937u);
        uint32_t stoppedAt = 0;
        const std::vector<WalkedRecord> records = Walk(slot.Image, slot.ImageSize, &stoppedAt);
        // This has to be fatal, because the checks below index records up to 40.
        ASSERT_EQ(records.size(), 41u);
        EXPECT_EQ(stoppedAt, slot.ImageSize - 1) << "the EndRecord is the image's last byte";
        EXPECT_EQ(slot.Image[stoppedAt], EndRecord);

        EXPECT_EQ(records[0].Type, FrameRecord);
        EXPECT_EQ(records[0].Length, 170u);
        int shortCount = 0;
        // Records 1 to 38 are the bulk of the image. One of them is 458 bytes long and the other
        // 37 are 2078, whichever index the short one has.
        for (uint32_t i = 1; i <= 38; ++i) {
            EXPECT_EQ(records[i].Type, FrameRecord) << i;
            if (records[i].Length == 458) {
                ++shortCount;
                shortPositions.insert(i);
            } else {
                EXPECT_EQ(records[i].Length, 2078u) << i;
            }
        }
        EXPECT_EQ(shortCount, 1);
        EXPECT_EQ(records[39].Type, SlowFrameRecord);
        EXPECT_EQ(records[39].Length, 170u);
        EXPECT_EQ(records[40].Type, FinalFrameRecord);
        EXPECT_EQ(records[40].Length, 170u);

        // CheckImage does its own walk and must come to the same count; the EndRecord is not
        // counted as a record.
        const ImageCheckResult check = CheckImage(slot.Image, slot.ImageSize);
        EXPECT_TRUE(check.Ok);
        EXPECT_EQ(check.Records, 41u);
    }
    EXPECT_EQ(shortPositions.size(), 6u) << "the short record sits elsewhere in every image";
}

TEST(ShippedCatalogue, RecordsAreRequestFramesInOrderAndTheFinalOneNamesThem) {
    for (int s = 0; s < 6; ++s) {
        SCOPED_TRACE(s);
        const CatalogueSlot& slot = ShippedCatalogue[s];
        uint32_t offset = ImageHeaderSize;
        ProgramRecord record;
        uint16_t sequence = 0;
        // The running digest starts at zero and takes in the body of each record ahead of the
        // final one, in stream order.
        uint32_t digest = 0;
        while (ReadRecord(slot.Image, slot.ImageSize, offset, &record)) {
            // The record type and the command inside the frame must agree. Any type other than the
            // first two is taken as the final one, and a frame of another kind would then fail on
            // its command byte.
            const uint8_t command = record.Type == FrameRecord       ? devproto::CmdWrite
                                    : record.Type == SlowFrameRecord ? devproto::CmdErase
                                                                     : devproto::CmdFinal;
            ExpectRequestFrame(record.Payload, record.PayloadLength, command, "record " + std::to_string(sequence));
            EXPECT_EQ(devproto::Le16(record.Payload + devproto::OffSequence), sequence);
            const uint8_t* body = record.Payload + devproto::OffBody;
            // The overhead is 8 bytes, so a payload of 2078 carries a body of 2070 and one of 170
            // a body of 162.
            const uint32_t bodyLength = record.PayloadLength - devproto::Overhead;
            if (record.Type == FinalFrameRecord) {
                devproto::FinalBody final{};
                ASSERT_TRUE(devproto::UnpackFinalBody(body, bodyLength, &final));
                // The final record counts the 40 records ahead of it and not itself, while the
                // walk sees 41.
                EXPECT_EQ(final.RecordCount, 40);
                EXPECT_EQ(final.Digest, digest);
                EXPECT_EQ(final.HardwareId, ImageHardwareId(slot.Image));
                EXPECT_EQ(final.BootloaderId, ImageBootloaderId(slot.Image));
                EXPECT_EQ(final.SoftwareVersion, ImageSoftwareVersion(slot.Image));
            } else {
                // The previous result is passed back in, so the digest chains over the bodies as
                // if they were one block. Start bytes, sequence numbers and frame CRCs stay out of
                // it.
                digest = devproto::Crc32(body, bodyLength, digest);
            }
            ++sequence;
            offset = record.Next;
        }
        EXPECT_EQ(sequence, 41);
    }
}

TEST(ShippedCatalogue, StoredFramesAreFortyByteIdentityAndBridgeRequests) {
    ASSERT_EQ(Catalogue.InfoRequestFrame, ShippedInfoRequestFrame);
    ASSERT_EQ(Catalogue.BridgeRequestFrame, ShippedBridgeRequestFrame);
    EXPECT_EQ(ShippedInfoRequestFrame[0], 40);
    EXPECT_EQ(ShippedBridgeRequestFrame[0], 40);
    ExpectRequestFrame(ShippedInfoRequestFrame + 1, ShippedInfoRequestFrame[0], devproto::CmdIdentity, "identity");
    ExpectRequestFrame(ShippedBridgeRequestFrame + 1, ShippedBridgeRequestFrame[0], devproto::CmdBridge, "bridge");
}

TEST(ShippedCatalogue, ResetPutsTheShippedCatalogueAndFramesBack) {
    {
        OwnCatalogue test;
        const uint8_t frame[] = {2, 0xA5, 0x49};
        Catalogue.InfoRequestFrame = frame;
        Catalogue.BridgeRequestFrame = frame;
        EXPECT_EQ(Catalogue.FirmwareCatalogue, test.Slots);
        ResetCatalogue();
    }
    EXPECT_EQ(Catalogue.FirmwareCatalogue, ShippedCatalogue);
    EXPECT_EQ(Catalogue.InfoRequestFrame, ShippedInfoRequestFrame);
    EXPECT_EQ(Catalogue.BridgeRequestFrame, ShippedBridgeRequestFrame);
}

// ---- Slots --------------------------------------------------------------

TEST(CatalogueSlots, ANameFillingItsWholeFieldIsCutToFifteenCharacters) {
    CatalogueSlot slot{};
    // All 16 bytes are filled and no terminator is left, so the copy has to give up the last
    // character to place its own.
    std::memset(slot.Name, 'N', SlotNameSize);
    char name[SlotNameSize];
    CopySlotName(slot, name);
    EXPECT_EQ(std::string(name), std::string(15, 'N'));
}

TEST(CatalogueSlots, AnImageShorterThanItsHeaderDoesNotCount) {
    const std::vector<uint8_t> image = ImageWithHeader(ValidImageMarker, 1, 2, 3);
    CatalogueSlot slot{};
    // The slot only points into the vector, which therefore has to outlive it.
    slot.Image = image.data();
    // The pointer is already valid here, so the size alone decides: 15 bytes are too few and 16, a
    // bare header, are enough.
    slot.ImageSize = ImageHeaderSize - 1;
    EXPECT_FALSE(SlotHasImage(slot));
    slot.ImageSize = ImageHeaderSize;
    EXPECT_TRUE(SlotHasImage(slot));
}

TEST(CatalogueSlots, HeaderWordsAreLittleEndian) {
    // Each word has two different bytes and no two words are equal, so swapped bytes and swapped
    // fields would both show.
    const std::vector<uint8_t> image = ImageWithHeader(0x5C, 0x1234, 0xABCD, 0xFEED);
    EXPECT_EQ(ImageFormatMarker(image.data()), 0x5C);
    EXPECT_EQ(ImageHardwareId(image.data()), 0x1234);
    EXPECT_EQ(ImageBootloaderId(image.data()), 0xABCD);
    EXPECT_EQ(ImageSoftwareVersion(image.data()), 0xFEED);
}

// ---- The record walk ----------------------------------------------------

// A record header and `length` payload bytes of a recognisable value.
std::vector<uint8_t> Record(uint8_t type, uint32_t length) {
    // The low nibble of the first byte is the type, its high nibble takes length bits 8 to 11, and
    // the second byte takes the low eight. Lengths up to 4095 fit; a larger one would lose its
    // upper bits without notice.
    std::vector<uint8_t> r{uint8_t(type | ((length >> 8) << 4)), uint8_t(length)};
    for (uint32_t i = 0; i < length; ++i) r.push_back(uint8_t(0x40 + i));
    return r;
}

// Joins the parts in order. A part may be a record from Record or a plain list of bytes, which is
// how the tests slip in broken headers and the closing EndRecord.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(CatalogueRecordWalk, LengthIsTwelveBitsFromTheHighNibbleAndTheSecondByte) {
    const std::vector<uint8_t> image = ImageWithHeader(1, 0, 0, 0, Cat({Record(FrameRecord, 2078), {EndRecord}}));
    // 2078 is 0x81E, so the 8 goes above type 1 in the first byte and 0x1E is the second.
    EXPECT_EQ(image[16], 0x81);
    EXPECT_EQ(image[17], 0x1E);
    ProgramRecord record;
    ASSERT_TRUE(ReadRecord(image.data(), uint32_t(image.size()), 16, &record));
    EXPECT_EQ(record.Type, FrameRecord);
    EXPECT_EQ(record.PayloadLength, 2078u);
    EXPECT_EQ(record.Payload, image.data() + 18);
    EXPECT_EQ(record.Next, 16u + 2 + 2078);
    // The same record variable is reused on purpose: even when the read gives false, the type is
    // filled in and tells that an EndRecord was met.
    EXPECT_FALSE(ReadRecord(image.data(), uint32_t(image.size()), record.Next, &record));
    EXPECT_EQ(record.Type, EndRecord);
}

TEST(CatalogueRecordWalk, EveryFrameTypeCarriesItsPayload) {
    // The range takes in type 4, the StopRecord. It is never sent, but its payload is still read
    // and stepped over like that of the other assigned types.
    for (uint8_t type = FrameRecord; type <= R5FrameRecord; ++type) {
        SCOPED_TRACE(int(type));
        // 4095 is the largest length twelve bits can hold, so all the length bits are set in the
        // header.
        const std::vector<uint8_t> image = ImageWithHeader(1, 0, 0, 0, Cat({Record(type, 4095), {EndRecord}}));
        const std::vector<WalkedRecord> records = Walk(image.data(), uint32_t(image.size()));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Type, type);
        EXPECT_EQ(records[0].Length, 4095u);
    }
}

TEST(CatalogueRecordWalk, UnassignedTypesTakeTwoBytesWhateverTheirLengthBits) {
    for (uint8_t type = 6; type <= 15; ++type) {
        // With 0xFF as the second byte these stand for lengths of 0x0FF, 0x5FF and 0xFFF. Each
        // would run far past the six bytes that follow, so a walk that believed the length bits
        // could not reach the FrameRecord.
        for (uint8_t high : {0x00, 0x50, 0xF0}) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << " high " << int(high));
            // An unassigned record with length bits set, then a FrameRecord of 3 and the end.
            const std::vector<uint8_t> image =
                ImageWithHeader(1, 0, 0, 0, Cat({{uint8_t(type | high), 0xFF}, Record(FrameRecord, 3), {EndRecord}}));
            uint32_t stoppedAt = 0;
            const std::vector<WalkedRecord> records = Walk(image.data(), uint32_t(image.size()), &stoppedAt);
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(records[0].Type, type);
            EXPECT_EQ(records[0].Length, 0u);
            EXPECT_EQ(records[1].Offset, 18u);
            EXPECT_EQ(records[1].Type, FrameRecord);
            // The unassigned record covers 16 and 17 and the FrameRecord 18 to 22, so the
            // EndRecord sits at 23 in an image of 24 bytes.
            EXPECT_EQ(stoppedAt, image.size() - 1);
        }
    }
}

TEST(CatalogueRecordWalk, UnassignedRecordHasNoPayload) {
    // The low nibble of 0x97 is type 7. The remaining bits would spell a length of 0x910, which
    // has to be ignored.
    const std::vector<uint8_t> image = ImageWithHeader(1, 0, 0, 0, {0x97, 0x10, EndRecord});
    ProgramRecord record;
    ASSERT_TRUE(ReadRecord(image.data(), uint32_t(image.size()), 16, &record));
    EXPECT_EQ(record.Type, 7);
    EXPECT_EQ(record.Payload, nullptr);
    EXPECT_EQ(record.Next, 18u);
}

TEST(CatalogueRecordWalk, EndRecordEndsTheWalkWhateverItsHighBits) {
    const std::vector<uint8_t> image = ImageWithHeader(1, 0, 0, 0, {0xF0, 0x01, 0x00});
    ProgramRecord record;
    EXPECT_FALSE(ReadRecord(image.data(), uint32_t(image.size()), 16, &record));
    EXPECT_EQ(record.Type, EndRecord);
    // Next stays on the EndRecord itself, so a caller that goes on from Next meets the same end
    // again.
    EXPECT_EQ(record.Next, 16u);
}

// Stream holds only the bytes behind the 16-byte image header, while StoppedAt counts from the
// start of the image.
struct PastTheEndCase {
    const char* Name;
    std::vector<uint8_t> Stream;
    uint32_t Records;    // read whole before the walk stops
    uint32_t StoppedAt;  // image offset where it stops
};

TEST(CatalogueRecordWalk, StopsWhereARecordWouldRunPastTheImage) {
    // In the first case the whole record takes offsets 16 to 20. The next header at 21 asks for
    // five payload bytes and only four are left, so the walk stops at 21 with one record read.
    const PastTheEndCase cases[] = {
        {"payload one byte short", Cat({Record(FrameRecord, 3), {0x01, 0x05, 1, 2, 3, 4}}), 1, 21},
        {"header without its second byte", Cat({Record(SlowFrameRecord, 1), {0x02}}), 1, 19},
        {"unassigned type as the last byte", {0x0C}, 0, 16},
        {"length far past the end", {0xF1, 0xFF, 0x00}, 0, 16},
        {"stream ends without an EndRecord", Record(FrameRecord, 2), 1, 20},
        {"empty stream", {}, 0, 16},
    };
    for (const PastTheEndCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> image = ImageWithHeader(1, 0, 0, 0, c.Stream);
        uint32_t stoppedAt = 0;
        EXPECT_EQ(Walk(image.data(), uint32_t(image.size()), &stoppedAt).size(), c.Records);
        EXPECT_EQ(stoppedAt, c.StoppedAt);
        ProgramRecord record;
        // The stopping offset is read again into a fresh record to show that a refused read hands
        // out no pointer or length for a partly present payload.
        EXPECT_FALSE(ReadRecord(image.data(), uint32_t(image.size()), stoppedAt, &record));
        EXPECT_EQ(record.Payload, nullptr);
        EXPECT_EQ(record.PayloadLength, 0u);
    }
}

TEST(CatalogueRecordWalk, ReadsNothingAtOrBeyondTheImagesEnd) {
    // The byte after the image is an EndRecord-looking 0x01 that must not be read.
    std::vector<uint8_t> bytes = ImageWithHeader(1, 0, 0, 0, {0x01, 0x01, 0xAA});
    // The size is taken before the extra byte is added, so that byte exists in memory but lies
    // outside the image.
    const uint32_t size = uint32_t(bytes.size());
    bytes.push_back(0x01);
    ProgramRecord record;
    EXPECT_TRUE(ReadRecord(bytes.data(), size, 16, &record));
    // A record that ends exactly at the image's end is still whole: 16 + 2 + 1 is 19, which is
    // also the size.
    EXPECT_EQ(record.Next, size);
    EXPECT_FALSE(ReadRecord(bytes.data(), size, size, &record));
    // An offset beyond the size is the harder case, because an unsigned size minus offset would
    // wrap to a huge remainder.
    EXPECT_FALSE(ReadRecord(bytes.data(), size, size + 5, &record));
}

// ---- The image check ----------------------------------------------------

struct ImageCheckCase {
    const char* Name;
    // This is the whole image, header included, so the cases can also give one that is too short
    // to have a header.
    std::vector<uint8_t> Image;
    bool Ok;
    uint32_t Offset;   // of the EndRecord when Ok, else of the fault
    uint32_t Records;  // before the EndRecord or the fault
};

TEST(ImageCheck, AcceptsWhatTheProgramCanWalkAndNamesTheFaultOtherwise) {
    // Offsets count from the image start. In the empty SlowFrameRecord case the first record takes
    // 16 to 19, so the fault is at 20 with one record before it. The two unassigned headers take
    // two bytes each and put the EndRecord at 20. An image shorter than a header reports its own
    // size as the offset.
    const ImageCheckCase cases[] = {
        {"EndRecord alone", ImageWithHeader(1, 0, 0, 0), true, 16, 0},
        {"records then the end", ImageWithHeader(1, 0, 0, 0, Cat({Record(1, 10), Record(2, 1), Record(5, 1), {0}})), true,
         16 + 12 + 3 + 3, 3},
        // A StopRecord is never sent: its payload may be empty.
        {"empty StopRecord", ImageWithHeader(1, 0, 0, 0, Cat({Record(1, 1), Record(4, 0), {0}})), true, 21, 2},
        {"empty FrameRecord", ImageWithHeader(1, 0, 0, 0, Cat({Record(1, 0), {0}})), false, 16, 0},
        {"empty SlowFrameRecord", ImageWithHeader(1, 0, 0, 0, Cat({Record(1, 2), Record(2, 0), {0}})), false, 20, 1},
        {"empty FinalFrameRecord", ImageWithHeader(1, 0, 0, 0, Cat({Record(1, 2), Record(3, 0), {0}})), false, 20, 1},
        {"empty R5FrameRecord", ImageWithHeader(1, 0, 0, 0, Cat({Record(5, 0), Record(1, 2), {0}})), false, 16, 0},
        {"unassigned types", ImageWithHeader(1, 0, 0, 0, {0x06, 0xFF, 0xFF, 0xFF, 0x00}), true, 20, 2},
        {"bytes after the EndRecord are never read", ImageWithHeader(1, 0, 0, 0, {0x00, 0x81, 0xFF}), true, 16, 0},
        {"marker 0x07 is for the program to report", ImageWithHeader(0x07, 0, 0, 0), true, 16, 0},
        {"marker 0xFE is for the program to pass over", ImageWithHeader(0xFE, 0, 0, 0), true, 16, 0},
        {"record past the end", ImageWithHeader(1, 0, 0, 0, Cat({Record(1, 4), {0x01, 0x10, 0xAA}})), false, 22, 1},
        {"no EndRecord", ImageWithHeader(1, 0, 0, 0, Cat({Record(1, 4), Record(3, 2)})), false, 26, 2},
        {"header only", ImageWithHeader(1, 0, 0, 0, {}), false, 16, 0},
        {"shorter than a header", std::vector<uint8_t>(9, 0x01), false, 9, 0},
        {"nothing at all", {}, false, 0, 0},
    };
    for (const ImageCheckCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const ImageCheckResult result = CheckImage(c.Image.data(), uint32_t(c.Image.size()));
        EXPECT_EQ(result.Ok, c.Ok);
        EXPECT_EQ(result.Offset, c.Offset);
        EXPECT_EQ(result.Records, c.Records);
        // Problem is null exactly when the check succeeds, so a caller may print it after a
        // failure without a further test.
        if (c.Ok) EXPECT_EQ(result.Problem, nullptr);
        else EXPECT_NE(result.Problem, nullptr);
    }
}

// The message names the kind of the empty record, for the build's output.
TEST(ImageCheck, NamesTheEmptyRecordsType) {
    // StopRecord is missing from the list because an empty one is accepted and has no message of
    // its own.
    const std::pair<uint8_t, const char*> cases[] = {
        {FrameRecord, "FrameRecord (type 1) with a zero-length payload"},
        {SlowFrameRecord, "SlowFrameRecord (type 2) with a zero-length payload"},
        {FinalFrameRecord, "FinalFrameRecord (type 3) with a zero-length payload"},
        {R5FrameRecord, "R5FrameRecord (type 5) with a zero-length payload"},
    };
    for (const auto& [type, problem] : cases) {
        SCOPED_TRACE(int(type));
        const std::vector<uint8_t> image = ImageWithHeader(1, 0, 0, 0, Cat({Record(type, 0), {0}}));
        const ImageCheckResult result = CheckImage(image.data(), uint32_t(image.size()));
        ASSERT_FALSE(result.Ok);
        // The string comparison below needs a real message, so a null one has to end the test
        // here.
        ASSERT_NE(result.Problem, nullptr);
        EXPECT_STREQ(result.Problem, problem);
    }
    // Past the end is still reported as such, not as empty.
    const std::vector<uint8_t> cut = ImageWithHeader(1, 0, 0, 0, {0x01});
    // The lone header byte has type 1 but no second byte, so its length is unknown and the bounds
    // fault has to win over the empty one.
    EXPECT_STREQ(CheckImage(cut.data(), uint32_t(cut.size())).Problem, "record runs past the end of the image");
}

// The walk stops at an empty record of a sent type as at a broken one, and
// says so: it did not stop at an EndRecord. An empty StopRecord or
// unassigned record is read and passed.
TEST(CatalogueRecordWalk, StopsAtAnEmptyRecordOfASentType) {
    for (uint8_t type = 1; type <= 15; ++type) {
        SCOPED_TRACE(int(type));
        const std::vector<uint8_t> image = ImageWithHeader(1, 0, 0, 0, Cat({Record(1, 1), {type, 0x00}, {0}}));
        uint32_t stoppedAt = 0;
        const auto records = Walk(image.data(), uint32_t(image.size()), &stoppedAt);
        // The sent types are spelled out here and not taken from RecordIsSent, so that function is
        // tested too and does not merely agree with itself.
        const bool sent = type == 1 || type == 2 || type == 3 || type == 5;
        EXPECT_EQ(RecordIsSent(type), sent);
        EXPECT_EQ(records.size(), sent ? 1u : 2u);
        // The first record takes 16 to 18, so the empty one is at 19 and the EndRecord at 21. A
        // sent type stops the walk at 19, and the others are passed in two bytes.
        EXPECT_EQ(stoppedAt, sent ? 19u : 21u);
        EXPECT_EQ(WalkEndedAtEndRecord(image.data(), uint32_t(image.size()), stoppedAt), !sent);
    }
}

}  // namespace
