// The Windows program's record on its platform, as the portable writer
// (record/record_writer.h) takes it: the computer's name, the system's
// random source, and the record's file (platform/windows/record_file.h),
// whose path is the operations' context.
#pragma once
#include "record/record_writer.h"

const RecordPlatform* WindowsRecordPlatform();

// Whether a line can go to `path` (platform/windows/record_file.h); false
// with the failure, as the writer tells its own.
bool PrepareWindowRecordFile(const char* path, char failure[RecordFailureSize]);
