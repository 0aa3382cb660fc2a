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

// 0 done (or a StopRecord reached); 121 no image fits; 122 up to date;
// 201 a record was not accepted.
int ProgramFirmware();
// 0 empty or accepted; otherwise 1 (no echo) or 2 (no acceptable reply).
int SendFinalRecord();

void ResetProgrammingState();
