// zepran.exe with a full disk under its record, for the UI driver: the
// program's own objects, and this file, which puts a write that stops
// halfway with ERROR_DISK_FULL in the record file's place before WinMain
// runs. The record's first line thus fails, part of it written, as on a disk
// that fills up.
#include <windows.h>

#include "platform/windows/record_file.h"
#include "tests/windows/test_files.h"

namespace {
const RecordFileCalls FullDisk = {
    .AppendBytes = WriteHalfThenFull,
    .Flush = SystemRecordFileCalls()->Flush,
};

// Set while the program's statics are made, before its entry point.
const bool Installed = (SetRecordFileCalls(&FullDisk), true);
}  // namespace
