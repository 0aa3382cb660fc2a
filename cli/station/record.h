// The attempt record of station mode: what one update attempt that found a
// device did, as one JSON line (docs/record.md), and the file those lines are
// appended to, crash-safe: one write per line on O_APPEND, fsync after each.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/by_name.h"

#include "record/attempt_record.h"

constexpr size_t StationNameSize = MaxStationName + 1;  // a port path, or sim-N

// ---- The file -------------------------------------------------------------------
struct RecordFile {
    int Fd = -1;
    const char* Path = nullptr;
};

// The system calls the file goes through; tests put failing ones in place.
struct RecordIo {
    FilledByName ByName = {};  // filled by name only (base/by_name.h)
    ssize_t (*Write)(int fd, const void* data, size_t size);
    int (*Fsync)(int fd);
};
void SetRecordIo(const RecordIo* io);  // null: the real ones

// Opens `path` for appending, creating it (and fsyncing its folder) when it
// is missing; refuses anything but a regular file. A file that ends within a
// line (cut off by a crash) is cut back to its last whole line. False with a
// one-line message in `error`.
bool OpenRecordFile(const char* path, RecordFile* file, char* error, size_t size);
// Appends the line with one write and fsyncs the file. A short write is cut
// back to the last whole line. False with a one-line message in `error`.
bool AppendRecordLine(RecordFile* file, const char* line, size_t length, char* error, size_t size);
void CloseRecordFile(RecordFile* file);
