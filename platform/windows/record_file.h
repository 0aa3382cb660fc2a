// The attempt record's file on Windows: lines appended whole, under a lock
// on the file, so that several windows (on one PC, or on a share) may write
// one file; each line goes out with one WriteFile and is flushed with
// FlushFileBuffers before the call returns. The file is opened for each line
// and closed again, so that it may be renamed or moved away between lines
// (a copy taken to the database) and the next line starts a new file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/by_name.h"

// The two calls that put a line into the file, in our words (`file` is the
// system's handle); tests put failing ones in place (a full disk, a flush
// that fails).
struct RecordFileCalls {
    FilledByName ByName = {};  // filled by name only (base/by_name.h)
    // Writes `size` bytes at the file's end: true when all were written;
    // else false, with the bytes that were in *written and the system's
    // error code in *error.
    bool (*AppendBytes)(void* file, const char* data, uint32_t size, uint32_t* written, uint32_t* error);
    // Flushes what was written to the disk; false with the system's error code.
    bool (*Flush)(void* file, uint32_t* error);
};
void SetRecordFileCalls(const RecordFileCalls* calls);  // null: the system's
// The system's own calls, for a test that fails only one of them.
const RecordFileCalls* SystemRecordFileCalls();

// Why the file could not be written: the system's text for its error, or
// one of ours ("it is not a file", ...), without a final full stop.
constexpr size_t RecordReasonSize = 256;

// Whether a line can go to `path`: opens it (creating it when missing) and
// cuts a torn last line back, as each append does. False with the reason;
// the file is then untouched.
bool PrepareRecordFile(const char* path, char reason[RecordReasonSize]);

// Appends `line` (its line feed included) at the file's end. Under the lock,
// a last line that a crash left without its line feed is cut back first,
// when it is the start of a record line; a file that ends in anything else
// is refused, untouched. A write that takes only part of the line is cut
// back. False with the reason.
bool AppendRecordFileLine(const char* path, const char* line, size_t length,
                          char reason[RecordReasonSize]);

// The system's text for a Win32 error code, as a reason.
void SystemReason(uint32_t error, char reason[RecordReasonSize]);
