// The worst case of one programming run, from the protocol's constants.
#include "control/longest_programming.h"

#include "catalogue/catalogue_state.h"
#include "link/adapter.h"
#include "link/exchange.h"
#include "protocol/programming.h"

namespace {
// 8N1: a start bit, eight data bits and a stop bit for every byte.
constexpr uint64_t BitsPerByte = 10;

// Every try of one record that is never accepted, with the pause after it.
uint64_t AllTriesMs(const ProgramRecord& record) {
    const uint64_t wireMs = (uint64_t(record.PayloadLength) * BitsPerByte * 1000 + LineBaudRate - 1) / LineBaudRate;
    const uint32_t replyMs = record.Type == SlowFrameRecord ? SlowReplyTimeoutMs : ReplyTimeoutMs;
    return uint64_t(RecordTries) * (wireMs + EchoWindowMs + replyMs + ExchangeGapMs + RetryPauseMs);
}

uint64_t LongestOfImage(const CatalogueSlot& slot) {
    if (!SlotHasImage(slot)) return 0;
    uint64_t total = 0;
    ProgramRecord record;
    uint32_t count = 0;
    for (uint32_t offset = ImageHeaderSize;
         count < MaxRecords && ReadRecord(slot.Image, slot.ImageSize, offset, &record); offset = record.Next) {
        ++count;
        if (record.Type == StopRecord) break;
        if (RecordIsSent(record.Type)) total += AllTriesMs(record);
    }
    return total;
}
}  // namespace

uint32_t LongestProgrammingMsOf(const CatalogueSlot* slots, int count) {
    uint64_t longest = 0;
    for (int i = 0; i < count; ++i) {
        const uint64_t ms = LongestOfImage(slots[i]);
        if (ms > longest) longest = ms;
    }
    return longest > UINT32_MAX ? UINT32_MAX : uint32_t(longest);
}

uint32_t LongestProgrammingMs() { return LongestProgrammingMsOf(Catalogue.FirmwareCatalogue, CatalogueSlotCount); }
