// Helpers of the fault sweeps and the randomized line-fault runs: a shipped
// image's records as the record walk gives them, the flash a device should
// hold, the records a device received, a watcher that acts while a chosen
// write is on the wire, and a pane observer that tells the test each text.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "fixture.h"
#include "sim/device_protocol.h"
#include "sim/sim.h"
#include "update_helpers.h"

namespace faults {

// One record of an image, read with the program's own record walk.
struct WalkedRecord {
    uint8_t Type;
    std::vector<uint8_t> Payload;  // the request frame (types 1 to 5)
    uint8_t Command() const { return Payload.size() > 1 ? Payload[1] : 0; }
    uint16_t Sequence() const {
        return Payload.size() >= devproto::OffBody ? devproto::Le16(&Payload[devproto::OffSequence]) : 0;
    }
};

// The records of the image in `slot` that go to a device: the data records
// in order and the final record, up to the end of the walk.
inline std::vector<WalkedRecord> SentRecords(const CatalogueSlot& slot) {
    std::vector<WalkedRecord> out;
    ProgramRecord r;
    for (uint32_t offset = ImageHeaderSize; ReadRecord(slot.Image, slot.ImageSize, offset, &r); offset = r.Next) {
        if (r.Type == StopRecord) break;
        if (r.Type == FrameRecord || r.Type == SlowFrameRecord || r.Type == R5FrameRecord ||
            r.Type == FinalFrameRecord)
            out.push_back({r.Type, std::vector<uint8_t>(r.Payload, r.Payload + r.PayloadLength)});
    }
    return out;
}

// What a device holds once the image is committed: the body of each data
// record (between the request header and its CRC), in order.
inline std::vector<std::vector<uint8_t>> ImageBodies(const CatalogueSlot& slot) {
    std::vector<std::vector<uint8_t>> out;
    for (const WalkedRecord& r : SentRecords(slot))
        if (r.Type != FinalFrameRecord)
            out.emplace_back(r.Payload.begin() + devproto::OffBody, r.Payload.end() - 2);
    return out;
}

inline bool IsRecordCommand(uint8_t command) {
    return command == devproto::CmdWrite || command == devproto::CmdErase || command == devproto::CmdVerify ||
           command == devproto::CmdFinal;
}

// The sequence numbers of the records a device received whole, with when.
struct ReceivedRecord {
    int Device;
    uint8_t Command;
    uint16_t Sequence;
    uint64_t AtMs;
};
inline std::vector<uint16_t> SequencesBetween(const std::vector<ReceivedRecord>& log, uint64_t fromMs,
                                              uint64_t toMs = UINT64_MAX) {
    std::vector<uint16_t> out;
    for (const ReceivedRecord& r : log)
        if (r.AtMs >= fromMs && r.AtMs < toMs) out.push_back(r.Sequence);
    return out;
}
inline std::vector<uint16_t> SequencesOf(const std::vector<WalkedRecord>& records, size_t count) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < count && i < records.size(); ++i) out.push_back(records[i].Sequence());
    return out;
}

// Line time of `bytes` bytes at 3840 bytes a second, in whole milliseconds.
constexpr uint64_t WireMs(uint64_t bytes) { return bytes * 1000 / 3840; }

// Calls `action` with the write once the write number `index` (0 first) among
// those that `match` accepts has started, within a millisecond of its start,
// while its bytes are still going out. It looks at the line every millisecond
// of simulated time until then.
struct WriteWatch {
    std::function<bool(const sim::WriteSeen&)> Match;
    size_t Index = 0;
    std::function<void(const sim::WriteSeen&)> Action;
    size_t Scanned = 0, Matched = 0;
    bool Done = false;
};
inline void StepWatch(const std::shared_ptr<WriteWatch>& w) {
    if (w->Done) return;
    const auto& writes = sim::Writes();
    for (; w->Scanned < writes.size(); ++w->Scanned) {
        if (!w->Match(writes[w->Scanned])) continue;
        if (w->Matched++ == w->Index) {
            w->Done = true;
            const sim::WriteSeen seen = writes[w->Scanned];
            w->Action(seen);
            return;
        }
    }
    sim::At(sim::NowMs() + 1, [w] { StepWatch(w); });
}
inline std::shared_ptr<WriteWatch> WatchWrites(std::function<bool(const sim::WriteSeen&)> match, size_t index,
                                               std::function<void(const sim::WriteSeen&)> action) {
    auto w = std::make_shared<WriteWatch>();
    w->Match = std::move(match);
    w->Index = index;
    w->Action = std::move(action);
    w->Scanned = sim::Writes().size();
    sim::At(sim::NowMs() + 1, [w] { StepWatch(w); });
    return w;
}

// Every pane text as the timed pane log has it, also handed to the test.
inline std::function<void(const std::string&)>& PaneListener() {
    static std::function<void(const std::string&)> listener;
    return listener;
}
inline void RecordAndTell(void*, const char* text, bool replaced) {
    RecordTimedPaneWrite(nullptr, text, replaced);
    if (PaneListener()) {
        auto listener = PaneListener();  // it may replace itself
        listener(PaneLog().back());
    }
}
inline void ListenToPane(std::function<void(const std::string&)> listener) {
    WatchPane();
    PaneListener() = std::move(listener);
    SetStatusPaneObserver(RecordAndTell, nullptr);
}
inline void StopListening() { PaneListener() = nullptr; }

inline std::string IdLine(const sim::DeviceConfig& d) {
    char line[64];
    std::snprintf(line, sizeof line, "ID (%05u:%05u) H:%04X B:%04X S:%04X", unsigned(d.Number1),
                  unsigned(d.Number2), unsigned(d.HardwareId), unsigned(d.BootloaderId),
                  unsigned(d.SoftwareVersion));
    return line;
}
inline std::string SelectedLine(int slot) {
    char line[64];
    std::snprintf(line, sizeof line, "%s ver. %02X.%02X", ShippedCatalogue[slot].Name,
                  unsigned(ShippedCatalogue[slot].Version[1]), unsigned(ShippedCatalogue[slot].Version[0]));
    return line;
}

// Appended texts (and clears) shown at or after `fromMs` and before `toMs`.
inline std::vector<std::string> AppendedBetween(uint64_t fromMs, uint64_t toMs = UINT64_MAX) {
    std::vector<std::string> out;
    for (const PaneEvent& e : TimedPaneLog())
        if (e.AtMs >= fromMs && e.AtMs < toMs && (e.Text.empty() || e.Text[0] != '~')) out.push_back(e.Text);
    return out;
}

inline std::vector<std::string> Joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace faults
