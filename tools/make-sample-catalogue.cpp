// zepran-make-sample-catalogue: writes the sample catalogue files (slot
// table, six images, the two stored request frames), the same bytes every run.
//
// The files live in catalogue/data/ and are committed; the build only reads
// them. To make them again after changing this tool:
//
//   cmake --build build --target zepran-make-sample-catalogue
//   build/catalogue/zepran-make-sample-catalogue catalogue/data
//
// The record payloads are request frames in the device's layout
// (sim/device_protocol.h); their bodies stand for the enciphered flash data
// and are pseudo-random bytes from a fixed seed per image, without the two
// reply start bytes 0xAC and 0xAD anywhere in a request.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "sim/device_protocol.h"

namespace {

struct SampleImage {
    const char* Name;
    const char* File;
    uint16_t HardwareId;
};

// Two device models in three language variants each.
constexpr SampleImage Samples[] = {
    {"ZX-100 English", "zx100-en.bin", 0x1A01},  {"ZX-100 Deutsch", "zx100-de.bin", 0x1A02},
    {"ZX-100 Francais", "zx100-fr.bin", 0x1A03}, {"ZX-250 English", "zx250-en.bin", 0x2501},
    {"ZX-250 Deutsch", "zx250-de.bin", 0x2502},  {"ZX-250 Francais", "zx250-fr.bin", 0x2503},
};
constexpr uint16_t SampleBootloaderId = 0x0207;
constexpr uint16_t SampleSoftwareVersion = 0x0213;
constexpr uint8_t SampleVersionMinor = 0x13;  // shown as 02.13
constexpr uint8_t SampleVersionMajor = 0x02;

// The record layout every sample image has.
constexpr uint32_t EdgeRecordSize = 170;    // first, slow and final records
constexpr uint32_t FullRecordSize = 2078;
constexpr uint32_t ShortRecordSize = 458;
constexpr uint32_t MiddleRecords = 38;      // 37 full ones and the short one
constexpr uint32_t StoredFrameSize = 40;

// A small deterministic generator (xorshift32).
struct Noise {
    uint32_t State;
    uint8_t Next() {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return uint8_t(State >> 24);
    }
};

// No byte of a sample request is one of the two reply start bytes, so that
// the echo of any request, read as reply bytes when the program runs without
// awaiting its echo, never starts a reply capture.
bool HoldsReplyStart(const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (bytes[i] == 0xAC || bytes[i] == 0xAD) return true;
    return false;
}

void FillNoise(Noise& noise, uint8_t* out, uint32_t count) {
    for (uint32_t i = 0; i < count;) {
        const uint8_t b = noise.Next();
        if (!HoldsReplyStart(&b, 1)) out[i++] = b;
    }
}

// A request whose body after `fixed` leading bytes is noise, drawn again
// until the whole frame (its CRC included) is free of reply start bytes.
// Returns the frame's length, or 0 when the fixed bytes themselves hold one.
uint32_t NoiseRequest(Noise& noise, uint8_t command, uint16_t sequence, uint8_t* body, uint32_t fixed,
                      uint32_t bodyLength, uint8_t* frame) {
    if (HoldsReplyStart(body, fixed)) return 0;
    for (;;) {
        FillNoise(noise, body + fixed, bodyLength - fixed);
        const uint32_t length = devproto::BuildRequest(frame, command, sequence, body, bodyLength);
        if (!HoldsReplyStart(frame, length)) return length;
    }
}

[[noreturn]] void Fail(const std::string& path, const char* what) {
    std::fprintf(stderr, "zepran-make-sample-catalogue: %s: %s: %s\n", path.c_str(), what, std::strerror(errno));
    std::exit(1);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail(path, "cannot create");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) Fail(path, "write error");
}

// One record: its two header bytes, then the request frame as its payload.
void AppendRecord(std::vector<uint8_t>& image, uint8_t type, const uint8_t* frame, uint32_t length) {
    image.push_back(uint8_t(type | ((length >> 8) << 4)));
    image.push_back(uint8_t(length));
    image.insert(image.end(), frame, frame + length);
}

std::vector<uint8_t> MakeImage(const SampleImage& sample, uint32_t index) {
    std::vector<uint8_t> image(ImageHeaderSize, 0);
    image[0] = ValidImageMarker;
    image[6] = uint8_t(sample.HardwareId);
    image[7] = uint8_t(sample.HardwareId >> 8);
    image[8] = uint8_t(SampleBootloaderId);
    image[9] = uint8_t(SampleBootloaderId >> 8);
    image[10] = uint8_t(SampleSoftwareVersion);
    image[11] = uint8_t(SampleSoftwareVersion >> 8);
    for (uint32_t i = 12; i < ImageHeaderSize; ++i) image[i] = 0xFF;

    Noise noise{0x5A17C0DEu + 0x9E3779B9u * (index + 1)};
    // The short record sits at a different place in every image.
    const uint32_t shortAt = 1 + (3 + 6 * index) % MiddleRecords;
    uint8_t body[devproto::MaxFrame];
    uint8_t frame[devproto::MaxFrame];
    uint16_t sequence = 0;
    uint32_t digest = 0;  // over the bodies of the records before the final one

    auto addRecord = [&](uint8_t type, uint8_t command, uint32_t size) {
        const uint32_t bodyLength = size - devproto::Overhead;
        const uint32_t length = NoiseRequest(noise, command, sequence++, body, 0, bodyLength, frame);
        digest = devproto::Crc32(body, bodyLength, digest);
        AppendRecord(image, type, frame, length);
    };

    addRecord(FrameRecord, devproto::CmdWrite, EdgeRecordSize);
    for (uint32_t r = 1; r <= MiddleRecords; ++r)
        addRecord(FrameRecord, devproto::CmdWrite, r == shortAt ? ShortRecordSize : FullRecordSize);

    // The slow record, then the final record naming what the device must have
    // received. The final body carries the digest, which no noise of its own
    // can change: where the digest holds a reply start byte, the slow record
    // is drawn again.
    const uint32_t edgeBody = EdgeRecordSize - devproto::Overhead;
    uint8_t slowFrame[EdgeRecordSize];
    uint32_t slowLength = 0, finalLength = 0;
    do {
        slowLength = NoiseRequest(noise, devproto::CmdErase, sequence, body, 0, edgeBody, slowFrame);
        devproto::FinalBody final{};
        final.RecordCount = uint16_t(sequence + 1);
        final.Digest = devproto::Crc32(body, edgeBody, digest);
        final.HardwareId = sample.HardwareId;
        final.BootloaderId = SampleBootloaderId;
        final.SoftwareVersion = SampleSoftwareVersion;
        devproto::PackFinalBody(final, body);
        finalLength = NoiseRequest(noise, devproto::CmdFinal, uint16_t(sequence + 1), body, devproto::FinalBodySize,
                                   edgeBody, frame);
    } while (finalLength == 0);
    AppendRecord(image, SlowFrameRecord, slowFrame, slowLength);
    AppendRecord(image, FinalFrameRecord, frame, finalLength);

    image.push_back(EndRecord);
    return image;
}

// A stored frame file: 0x01, the length byte, the frame.
std::vector<uint8_t> MakeStoredFrame(uint8_t command, uint32_t seed) {
    Noise noise{seed};
    uint8_t body[StoredFrameSize - devproto::Overhead];
    uint8_t frame[StoredFrameSize];
    const uint32_t length = NoiseRequest(noise, command, 0, body, 0, sizeof body, frame);
    std::vector<uint8_t> out(2 + length);
    out[0] = 0x01;
    out[1] = uint8_t(length);
    std::memcpy(out.data() + 2, frame, length);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zepran-make-sample-catalogue <folder>\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    std::string table =
        "# The firmware catalogue: one line per filled slot; slots not listed are empty.\n"
        "# slot  \"name\" (at most 15 characters)  minor major  image file (beside this table)\n";
    uint32_t index = 0;
    for (const SampleImage& sample : Samples) {
        WriteFile(folder + sample.File, MakeImage(sample, index));
        char line[128];
        std::snprintf(line, sizeof line, "%u  \"%s\"  0x%02X 0x%02X  %s\n", unsigned(index), sample.Name,
                      SampleVersionMinor, SampleVersionMajor, sample.File);
        table += line;
        ++index;
    }
    WriteFile(folder + "slots.txt", std::vector<uint8_t>(table.begin(), table.end()));
    WriteFile(folder + "identity-request.bin", MakeStoredFrame(devproto::CmdIdentity, 0x1D3A7E11u));
    WriteFile(folder + "bridge-request.bin", MakeStoredFrame(devproto::CmdBridge, 0xB41D6E55u));
    return 0;
}
