// Programming the chosen catalogue image record by record with its progress
// line, and sending the final record kept back from the walk.
#include "protocol/programming.h"

#include <cstdio>
#include <cstring>

#include "pane/status_pane.h"
#include "catalogue/catalogue.h"
#include "link/exchange.h"
#include "outlet/attempt_report.h"
#include "host/host.h"
#include "protocol/selection.h"

KeptFinalRecord FinalRecord = {};

namespace {
constexpr uint8_t WrittenCode = '8';
constexpr uint8_t VerifiedCode = '5';
constexpr uint8_t CommittedCode = '6';

void ShowProgress(int percent) {
    char line[48];
    std::snprintf(line, sizeof line, "Programming, please wait (%3d%%)", percent);
    ReplaceStatusLine(line);
    ReportAttemptFact(AttemptFact::Progress, percent);
}

// The reply payload starts with R and the expected digit.
bool Acknowledged(int transactResult, uint8_t code) {
    return transactResult == ReplyAccepted && RxBuffer[2] >= 2 && RxBuffer[3] == 'R' &&
           RxBuffer[4] == code;
}

// Up to five tries of one record, with a pause after each failed one.
bool SendRecord(const ProgramRecord& record) {
    const uint32_t timeoutMs = record.Type == SlowFrameRecord ? SlowReplyTimeoutMs : ReplyTimeoutMs;
    const uint8_t code = record.Type == R5FrameRecord ? VerifiedCode : WrittenCode;
    for (int attempt = 0; attempt < RecordTries; ++attempt) {
        std::memcpy(TxFrame, record.Payload, record.PayloadLength);
        TxLength = record.PayloadLength;
        if (Acknowledged(Transact(timeoutMs), code)) return true;
        if (attempt == 0) ReportAttemptFact(AttemptFact::RecordRetried, 0);
        HostSleep(RetryPauseMs);
    }
    return false;
}
}  // namespace

int ProgramFirmware() {
    const int slot = SelectFirmware();
    ReportAttemptFact(AttemptFact::ImageChosen, slot);
    if (slot == DeviceUpToDate) {
        AppendStatusLine("Device is up to date");
        return AlreadyUpToDate;
    }
    if (slot < 0) {
        AppendStatusLine("Error: No update data found");
        return NoFittingImage;
    }
    const uint8_t* image = FirmwareCatalogue[slot].Image;
    const uint32_t imageSize = FirmwareCatalogue[slot].ImageSize;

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
                if (!SendRecord(record)) {
                    AppendStatusLine("Error_flash_prog_1 !!!");
                    return RecordNotAccepted;
                }
                break;
            case FinalFrameRecord:
                // Sent only after the device has been identified again.
                std::memcpy(FinalRecord.Bytes, record.Payload, record.PayloadLength);
                FinalRecord.Count = record.PayloadLength;
                break;
            case StopRecord:
                return ProgrammingDone;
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
        return RecordNotAccepted;
    }
    ShowProgress(100);
    return ProgrammingDone;
}

int SendFinalRecord() {
    if (FinalRecord.Count == 0) return ReplyAccepted;
    int result = NoValidReply;
    for (int attempt = 0; attempt < RecordTries; ++attempt) {
        std::memcpy(TxFrame, FinalRecord.Bytes, FinalRecord.Count);
        TxLength = FinalRecord.Count;
        result = Transact(ReplyTimeoutMs);
        if (Acknowledged(result, CommittedCode)) return ReplyAccepted;
        if (attempt == 0) ReportAttemptFact(AttemptFact::RecordRetried, 0);
        HostSleep(RetryPauseMs);
    }
    // A valid reply with another code is still a refusal, never a finished update.
    return result == ReplyAccepted ? NoValidReply : result;
}

void ResetProgrammingState() {
    FinalRecord.Count = 0;
    std::memset(FinalRecord.Bytes, 0, sizeof FinalRecord.Bytes);
}
