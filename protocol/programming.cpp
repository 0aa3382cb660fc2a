// Programming the chosen catalogue image record by record with its progress
// line, and sending the final record kept back from the walk.
#include "protocol/programming.h"

#include <cstdio>
#include <cstring>

#include "pane/status_pane.h"
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_state.h"
#include "link/exchange.h"
#include "link/link_state.h"
#include "link/pause.h"
#include "outlet/attempt_events.h"
#include "protocol/protocol_state.h"
#include "protocol/try_cause.h"
#include "protocol/selection.h"

namespace {
constexpr uint8_t WrittenCode = '8';
constexpr uint8_t VerifiedCode = '5';
constexpr uint8_t CommittedCode = '6';

void ShowProgress(int percent) {
    char line[48];
    std::snprintf(line, sizeof line, "Programming, please wait (%3d%%)", percent);
    ReplaceStatusLine(line);
    AttemptEvent e{};
    e.Kind = AttemptEventKind::Progress;
    e.Percent = percent;
    Tell(e);
}

void TellRecordTry(AttemptEventKind kind, uint32_t index, uint8_t type, bool final, int attempt, Cause why) {
    AttemptEvent e{};
    e.Kind = kind;
    e.Record = {index, type, final, uint8_t(attempt + 1), why};
    Tell(e);
}

void TellImageChosen(int slot) {
    const CatalogueSlot& s = Catalogue.FirmwareCatalogue[slot];
    AttemptEvent e{};
    e.Kind = AttemptEventKind::ImageChosen;
    e.Image.Slot = slot;
    static_assert(sizeof e.Image.Name == SlotNameSize && sizeof e.Image.Sha256 == sizeof s.ImageSha256);
    CopySlotName(s, e.Image.Name);
    e.Image.Major = s.Version[1];
    e.Image.Minor = s.Version[0];
    std::memcpy(e.Image.Sha256, s.ImageSha256, sizeof e.Image.Sha256);
    Tell(e);
}

// The reply payload starts with R and the expected digit.
bool Acknowledged(TransactResult transactResult, uint8_t code) {
    return transactResult == TransactResult::ReplyAccepted && Link.RxBuffer[2] >= 2 && Link.RxBuffer[3] == 'R' &&
           Link.RxBuffer[4] == code;
}

// Up to five tries of one record, with a pause after each failed one.
bool SendRecord(const ProgramRecord& record, uint32_t index) {
    const uint32_t timeoutMs = record.Type == SlowFrameRecord ? SlowReplyTimeoutMs : ReplyTimeoutMs;
    const uint8_t code = record.Type == R5FrameRecord ? VerifiedCode : WrittenCode;
    for (int attempt = 0; attempt < RecordTries; ++attempt) {
        std::memcpy(Link.TxFrame, record.Payload, record.PayloadLength);
        Link.TxLength = record.PayloadLength;
        const TransactResult r = Transact(timeoutMs);
        if (Acknowledged(r, code)) {
            TellRecordTry(AttemptEventKind::RecordSent, index, record.Type, false, attempt, Cause::None);
            return true;
        }
        Protocol.LastTryCause = TryCause(r == TransactResult::ReplyAccepted);
        TellRecordTry(AttemptEventKind::RecordRetried, index, record.Type, false, attempt, Protocol.LastTryCause);
        Pause(SleepReason::RecordRetryPause, RetryPauseMs);
    }
    return false;
}
}  // namespace

ProgrammingResult ProgramFirmware() {
    Protocol.LastTryCause = Cause::None;
    const FirmwareChoice choice = SelectFirmware();
    if (IsSlot(choice)) TellImageChosen(ChosenSlot(choice));
    if (choice == FirmwareChoice::DeviceUpToDate) {
        AppendStatusLine("Device is up to date");
        return ProgrammingResult::AlreadyUpToDate;
    }
    if (!IsSlot(choice)) {
        AppendStatusLine("Error: No update data found");
        return ProgrammingResult::NoFittingImage;
    }
    const int slot = ChosenSlot(choice);
    const uint8_t* image = Catalogue.FirmwareCatalogue[slot].Image;
    const uint32_t imageSize = Catalogue.FirmwareCatalogue[slot].ImageSize;

    AppendStatusLine("");
    ShowProgress(0);

    // Counting pass: the same walk as the sending pass, so both agree.
    ProgramRecord record;
    uint32_t count = 0;
    for (uint32_t offset = ImageHeaderSize;
         count < MaxRecords && ReadRecord(image, imageSize, offset, &record); offset = record.Next)
        ++count;

    uint32_t percent = 0;
    uint32_t position = 0;
    uint32_t offset = ImageHeaderSize;
    for (; position < MaxRecords && ReadRecord(image, imageSize, offset, &record);
         offset = record.Next, ++position) {
        switch (record.Type) {
            case FrameRecord:
            case SlowFrameRecord:
            case R5FrameRecord:
                if (!SendRecord(record, position)) {
                    AppendStatusLine("Error_flash_prog_1 !!!");
                    return ProgrammingResult::RecordNotAccepted;
                }
                break;
            case FinalFrameRecord:
                // Sent only after the device has been identified again.
                std::memcpy(Protocol.FinalRecord.Bytes, record.Payload, record.PayloadLength);
                Protocol.FinalRecord.Count = record.PayloadLength;
                Protocol.FinalRecordIndex = position;
                break;
            case StopRecord:
                return ProgrammingResult::ProgrammingDone;
            default:
                continue;  // unassigned: takes its place in the walk, moves nothing
        }
        // The largest p with floor(p * N / 100) <= position; 100 is kept for the end.
        while (percent < 100 && percent * count / 100 <= position) ShowProgress(int(percent++));
    }
    // Stopped short of the EndRecord: a record of a broken image (empty, or
    // running past the end) that the device can never accept.
    if (position < MaxRecords && !WalkEndedAtEndRecord(image, imageSize, offset)) {
        AppendStatusLine("Error_flash_prog_1 !!!");
        return ProgrammingResult::RecordNotAccepted;
    }
    ShowProgress(100);
    return ProgrammingResult::ProgrammingDone;
}

TransactResult SendFinalRecord() {
    if (Protocol.FinalRecord.Count == 0) return TransactResult::ReplyAccepted;
    TransactResult result = TransactResult::NoValidReply;
    for (int attempt = 0; attempt < RecordTries; ++attempt) {
        std::memcpy(Link.TxFrame, Protocol.FinalRecord.Bytes, Protocol.FinalRecord.Count);
        Link.TxLength = Protocol.FinalRecord.Count;
        result = Transact(ReplyTimeoutMs);
        if (Acknowledged(result, CommittedCode)) {
            TellRecordTry(AttemptEventKind::RecordSent, Protocol.FinalRecordIndex, FinalFrameRecord, true, attempt,
                          Cause::None);
            return TransactResult::ReplyAccepted;
        }
        Protocol.LastTryCause = TryCause(result == TransactResult::ReplyAccepted);
        TellRecordTry(AttemptEventKind::RecordRetried, Protocol.FinalRecordIndex, FinalFrameRecord, true, attempt,
                      Protocol.LastTryCause);
        Pause(SleepReason::FinalRetryPause, RetryPauseMs);
    }
    // A valid reply with another code is still a refusal, never a finished update.
    return result == TransactResult::ReplyAccepted ? TransactResult::NoValidReply : result;
}
