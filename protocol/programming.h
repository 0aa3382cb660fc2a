// Programming the chosen image record by record, and sending its final record.
#pragma once
#include <cstdint>

#include "link/exchange.h"

constexpr uint32_t FinalRecordSize = 4120;
constexpr int RecordTries = 5;
constexpr uint32_t RetryPauseMs = 200;
constexpr uint32_t MaxRecords = 4100;

struct KeptFinalRecord {
    uint32_t Count;  // 0: empty
    uint8_t Bytes[FinalRecordSize];
    bool operator==(const KeptFinalRecord&) const = default;
};

// What ProgramFirmware returns.
enum class ProgrammingResult : int {
    ProgrammingDone = 0,      // every record accepted, or a StopRecord reached
    NoFittingImage = 121,     // no catalogue image fits the device
    AlreadyUpToDate = 122,    // the fitting image is the version the device runs
    RecordNotAccepted = 201,  // a record was not acknowledged in five tries
};

// Tells the image chosen (ImageChosen), each record acknowledged
// (RecordSent), each failed try (RecordRetried) and the percentage (Progress).
ProgrammingResult ProgramFirmware();
// ReplyAccepted when there is no final record or it was acknowledged;
// otherwise NoEcho or NoValidReply, as the last try ended.
TransactResult SendFinalRecord();
