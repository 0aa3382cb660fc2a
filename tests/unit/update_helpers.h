// Helpers of the identity, programming, attempt and worker tests: devices
// that fit the shipped catalogue, what the line carried, the progress line,
// and test images built in the device's request layout.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "fixture.h"
#include "sim/device_protocol.h"
#include "sim/sim.h"
#include "catalogue/catalogue_state.h"

// The kind of a reply fault (the member of that name hides the enum's name).
using FaultKind = decltype(sim::ReplyFault::Kind);

// A device that the shipped image in `slot` fits, running `version`.
inline sim::DeviceConfig DeviceForSlot(int slot, uint16_t version) {
    const uint8_t* image = ShippedCatalogue[slot].Image;
    sim::DeviceConfig d;
    d.HardwareId = ImageHardwareId(image);
    d.BootloaderId = ImageBootloaderId(image);
    d.SoftwareVersion = version;
    d.Number1 = 123;
    d.Number2 = 45678;
    return d;
}

// A device that the shipped image in `slot` fits and that runs an older version.
inline sim::DeviceConfig OutdatedDeviceForSlot(int slot) {
    return DeviceForSlot(slot, uint16_t(ImageSoftwareVersion(ShippedCatalogue[slot].Image) - 1));
}

// The writes from index `from` on, as a compact trace: "P" for a probe,
// otherwise the command byte, e.g. "I" for the identity request.
inline std::string WriteTrace(size_t from = 0) {
    std::string trace;
    const auto& writes = sim::Writes();
    for (size_t i = from; i < writes.size(); ++i) trace += writes[i].Probe ? 'P' : char(writes[i].Command);
    return trace;
}

inline std::vector<sim::WriteSeen> WritesFrom(size_t from) {
    const auto& writes = sim::Writes();
    return std::vector<sim::WriteSeen>(writes.begin() + long(from), writes.end());
}

inline std::string ProgressLine(int percent) {
    char line[64];
    std::snprintf(line, sizeof line, "Programming, please wait (%3d%%)", percent);
    return line;
}

// The stored identity request frame's command byte (after its length byte).
inline uint8_t InfoCommand() { return Catalogue.InfoRequestFrame[2]; }
inline uint8_t BridgeCommand() { return Catalogue.BridgeRequestFrame[2]; }

// An image assembled in a test: a header, then records whose payloads are
// request frames in the device's layout, numbered in order.
struct TestImage {
    std::vector<uint8_t> Bytes;
    uint16_t Sequence = 0;
    uint32_t Digest = 0;  // over the bodies of the data records, as the device checks

    TestImage(uint16_t hardwareId, uint16_t bootloaderId, uint16_t version, uint8_t marker = ValidImageMarker)
        : Bytes(ImageHeaderSize, 0) {
        Bytes[0] = marker;
        Bytes[6] = uint8_t(hardwareId);
        Bytes[7] = uint8_t(hardwareId >> 8);
        Bytes[8] = uint8_t(bootloaderId);
        Bytes[9] = uint8_t(bootloaderId >> 8);
        Bytes[10] = uint8_t(version);
        Bytes[11] = uint8_t(version >> 8);
        for (uint32_t i = 12; i < ImageHeaderSize; ++i) Bytes[i] = 0xFF;
    }

    void Header(uint8_t type, uint32_t length) {
        Bytes.push_back(uint8_t(type | ((length >> 8) << 4)));
        Bytes.push_back(uint8_t(length));
    }
    // A record carrying a request frame of `frameLength` bytes (at least 8).
    TestImage& Record(uint8_t type, uint8_t command, uint32_t frameLength) {
        std::vector<uint8_t> body(frameLength - devproto::Overhead);
        for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 13 + Sequence * 7 + 1);
        Digest = devproto::Crc32(body.data(), uint32_t(body.size()), Digest);
        std::vector<uint8_t> frame(frameLength);
        devproto::BuildRequest(frame.data(), command, Sequence++, body.data(), uint32_t(body.size()));
        Header(type, frameLength);
        Bytes.insert(Bytes.end(), frame.begin(), frame.end());
        return *this;
    }
    TestImage& Frame(uint32_t frameLength = 64) { return Record(FrameRecord, devproto::CmdWrite, frameLength); }
    TestImage& Slow(uint32_t frameLength = 64) { return Record(SlowFrameRecord, devproto::CmdErase, frameLength); }
    TestImage& R5(uint32_t frameLength = 64) { return Record(R5FrameRecord, devproto::CmdVerify, frameLength); }
    // A final record that names the records so far and the image's identity;
    // `padding` bytes follow the final body.
    TestImage& Final(uint32_t padding = 0) {
        devproto::FinalBody final{};
        final.RecordCount = Sequence;
        final.Digest = Digest;
        final.HardwareId = ImageHardwareId(Bytes.data());
        final.BootloaderId = ImageBootloaderId(Bytes.data());
        final.SoftwareVersion = ImageSoftwareVersion(Bytes.data());
        std::vector<uint8_t> body(devproto::FinalBodySize + padding, 0x5A);
        devproto::PackFinalBody(final, body.data());
        std::vector<uint8_t> frame(body.size() + devproto::Overhead);
        devproto::BuildRequest(frame.data(), devproto::CmdFinal, Sequence, body.data(), uint32_t(body.size()));
        Header(FinalFrameRecord, uint32_t(frame.size()));
        Bytes.insert(Bytes.end(), frame.begin(), frame.end());
        return *this;
    }
    // A StopRecord with a payload of `length` bytes that is never sent.
    TestImage& Stop(uint32_t length = 4) {
        Header(StopRecord, length);
        Bytes.insert(Bytes.end(), length, 0x77);
        return *this;
    }
    // An unassigned type: two bytes, whatever its length bits say.
    TestImage& Unassigned(uint8_t type, uint8_t lengthBits = 0xFF) {
        Bytes.push_back(uint8_t(type | (lengthBits & 0xF0)));
        Bytes.push_back(lengthBits);
        return *this;
    }
    TestImage& End() {
        Bytes.push_back(EndRecord);
        return *this;
    }
};

// A catalogue of the test's own; slots left out are empty. Point
// FirmwareCatalogue at Slots; ResetCatalogue() goes back to the shipped one.
struct TestCatalogue {
    CatalogueSlot Slots[CatalogueSlotCount] = {};
    void Put(int slot, const char* name, uint8_t major, uint8_t minor, const TestImage& image) {
        CatalogueSlot& s = Slots[slot];
        std::snprintf(s.Name, sizeof s.Name, "%s", name);
        s.Version[0] = minor;
        s.Version[1] = major;
        s.Image = image.Bytes.data();
        s.ImageSize = uint32_t(image.Bytes.size());
    }
    void Use() { Catalogue.FirmwareCatalogue = Slots; }
};

// Every pane write with its time, and reactions to texts as they appear: the
// technician at the bench, who plugs and pulls things when the pane asks.
struct PaneEvent {
    std::string Text;  // as PaneLog() has it
    uint64_t AtMs;
};
inline std::vector<PaneEvent>& TimedPaneLog() {
    static std::vector<PaneEvent> log;
    return log;
}
struct PaneReaction {
    std::string Trigger;
    std::function<void()> Action;
    bool Done;
};
inline std::vector<PaneReaction>& PaneReactions() {
    static std::vector<PaneReaction> reactions;
    return reactions;
}
inline void RecordTimedPaneWrite(void*, const char* text, bool replaced) {
    RecordPaneWrite(nullptr, text, replaced);
    TimedPaneLog().push_back({PaneLog().back(), sim::NowMs()});
    // The first reaction still waiting for this text, once.
    for (auto& r : PaneReactions())
        if (!r.Done && r.Trigger == PaneLog().back()) {
            r.Done = true;
            r.Action();
            break;
        }
}
inline void WatchPane() {
    TimedPaneLog().clear();
    PaneReactions().clear();
    SetStatusPaneObserver(RecordTimedPaneWrite, nullptr);
}
// Runs `action` when `text` is next appended ("<clear>" for a clear).
inline void WhenShown(const std::string& text, std::function<void()> action) {
    PaneReactions().push_back({text, std::move(action), false});
}
// When `text` was first shown at or after `fromMs`; UINT64_MAX if never.
inline uint64_t ShownAt(const std::string& text, uint64_t fromMs = 0) {
    for (const auto& e : TimedPaneLog())
        if (e.AtMs >= fromMs && e.Text == text) return e.AtMs;
    return UINT64_MAX;
}
