// The one way a line reaches the record, for the Linux station mode and the
// Windows program alike: what every line says of its writer, its id (the
// one its facts began with, or a fresh random one), the line made into the
// writer's fixed buffer by its kind's formatter (record/record_line.h), and
// the append through the platform's record operations. Nothing here allocates: the Windows worker
// writes its line inside the attempt's end.
//
// A failure is told as what follows "the record FILE " in a message, the
// same on every platform: "cannot be written: REASON" (or the platform's
// own words for what it could not do with the file: "cannot be locked:
// REASON", "is a symbolic link; ..."). Each program puts the path and its
// own frame around it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/by_name.h"
#include "control/catalogue_facts.h"
#include "record/record_line.h"

// A failure as it follows "the record FILE ", NUL included.
constexpr size_t RecordFailureSize = 512;

// What the record needs of its platform, filled by name with a context of
// the platform's own (the file's state, or its path).
struct RecordPlatform {
    FilledByName ByName = {};  // filled by name only (base/by_name.h)
    // The machine's name, NUL-terminated within `size`; false when the
    // system gives none.
    bool (*HostName)(void* context, char* out, size_t size);
    // 16 bytes from the system's random source; false when it gives none.
    bool (*RandomBytes)(void* context, uint8_t out[16]);
    // Appends the line, its line feed included, whole or not at all; false
    // with the failure (as above) in `failure`.
    bool (*AppendLine)(void* context, const char* line, size_t length, char* failure, size_t size);
};

// What every line of a run says of its writer, besides its station.
struct RecordWriterSetup {
    const RecordPlatform* Platform = nullptr;
    void* Context = nullptr;            // handed to each of the platform's operations
    const char* ProgramName = nullptr;  // "zepran", "zepran.exe"
    const char* Operator = nullptr;     // the texts given on the command line, or null
    const char* Lot = nullptr;
    const char* WorkOrder = nullptr;
    bool Simulated = false;  // every line says it comes of --simulate
};

struct RecordWriter {
    RecordWriterSetup Setup;
    char Host[MaxHostName + 1];
    char Catalogue[DigestTextSize];
    char Line[RecordLineSize];  // the line last made
};

// Takes the setup, the machine's name ("unknown" when the system gives
// none) and the catalogue's digest, once before the first line.
void StartRecordWriter(RecordWriter* writer, const RecordWriterSetup& setup);

// Makes one line of `kind` from `facts` for `station` (with its label, or
// null; a null station for a line of no one station), with the facts' id or a fresh one, and appends it. False
// with the failure: the platform's, or "cannot be written: the system gave no random number for
// the line's id", or "cannot be written: the attempt does not fit a record
// line" (the kind's What).
bool WriteRecordLine(RecordWriter* writer, const char* station, const char* label, const RecordLineKind& kind,
                     const void* facts, char failure[RecordFailureSize]);
