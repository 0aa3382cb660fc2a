// Programming the chosen image record by record, and sending its final record.
#pragma once
#include <cstdint>

constexpr uint32_t FinalRecordSize = 4120;
constexpr int RecordTries = 5;
constexpr uint32_t RetryPauseMs = 200;
constexpr uint32_t MaxRecords = 4100;

struct KeptFinalRecord {
    uint32_t Count;  // 0: empty
    uint8_t Bytes[FinalRecordSize];
};
extern KeptFinalRecord FinalRecord;

// What ProgramFirmware returns.
enum ProgrammingResult : int {
    ProgrammingDone = 0,      // every record accepted, or a StopRecord reached
    NoFittingImage = 121,     // no catalogue image fits the device
    AlreadyUpToDate = 122,    // the fitting image is the version the device runs
    RecordNotAccepted = 201,  // a record was not acknowledged in five tries
};

// A ProgrammingResult.
int ProgramFirmware();
// A TransactResult: ReplyAccepted when there is no final record or it was
// acknowledged; otherwise NoEcho or NoValidReply, as the last try ended.
int SendFinalRecord();

void ResetProgrammingState();
