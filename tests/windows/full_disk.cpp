// zepran.exe with a full disk under its record, for the UI driver: the
// program's own objects, and this file, which puts a write that stops
// halfway with ERROR_DISK_FULL in the record file's place before WinMain
// runs. The record's first line thus fails, part of it written, as on a disk
// that fills up.
#include <windows.h>

#include "platform/windows/record_file.h"

namespace {
bool WriteHalfThenFull(void* file, const char* data, uint32_t size, uint32_t* written, uint32_t* error) {
    OVERLAPPED atEnd = {};
    atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD part = 0;
    WriteFile(static_cast<HANDLE>(file), data, size / 2, &part, &atEnd);
    *written = part;
    *error = ERROR_DISK_FULL;
    return false;
}

bool Flush(void* file, uint32_t* error) {
    if (FlushFileBuffers(static_cast<HANDLE>(file))) return true;
    *error = GetLastError();
    return false;
}

const RecordFileCalls FullDisk = {
    .AppendBytes = WriteHalfThenFull,
    .Flush = Flush,
};

// Set while the program's statics are made, before its entry point.
const bool Installed = (SetRecordFileCalls(&FullDisk), true);
}  // namespace
