// The record's platform operations on Windows.
#include "app/window_record_file.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

#include "platform/windows/record_file.h"

namespace {
void CannotBeWritten(const char* reason, char* failure, size_t size) {
    std::snprintf(failure, size, "cannot be written: %s", reason);
}

bool ComputerName(void*, char* out, size_t size) {
    DWORD n = DWORD(size);
    return GetComputerNameA(out, &n) != 0;
}

// 128 bits from the system's random source for each line.
bool SystemRandomBytes(void*, uint8_t out[16]) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, 16, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

// The file is opened for each line; the context is its path, only read.
bool AppendToFile(void* path, const char* line, size_t length, char* failure, size_t size) {
    char reason[RecordReasonSize];
    if (AppendRecordFileLine(static_cast<const char*>(path), line, length, reason)) return true;
    CannotBeWritten(reason, failure, size);
    return false;
}

const RecordPlatform Windows = {
    .HostName = ComputerName,
    .RandomBytes = SystemRandomBytes,
    .AppendLine = AppendToFile,
};
}  // namespace

const RecordPlatform* WindowsRecordPlatform() { return &Windows; }

bool PrepareWindowRecordFile(const char* path, char failure[RecordFailureSize]) {
    char reason[RecordReasonSize];
    if (PrepareRecordFile(path, reason)) return true;
    CannotBeWritten(reason, failure, RecordFailureSize);
    return false;
}
