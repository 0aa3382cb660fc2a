// The record of station mode on POSIX: the file its lines are appended to,
// crash-safe (one write per line on O_APPEND, fsync after each), and the
// record's platform operations over it for the portable writer
// (record/record_writer.h). A failure is told as what follows "the record
// FILE " in a message (record/record_writer.h); RecordMessage frames it.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/by_name.h"
#include "record/record_writer.h"

// ---- The file -------------------------------------------------------------------
struct RecordFile {
    int Fd = -1;
    const char* Path = nullptr;
    dev_t Device = 0;  // the file open, to notice the path naming another one
    ino_t Inode = 0;
    bool Moved = false;  // the last append found the file gone from its path and went on in a new one
};

enum class RecordOpen {
    Opened,
    Refused,  // no record to append to, left as it is: the path's wrong
    Failed,   // the system refused: no permission, no space, an I/O error
};

// The system calls the file goes through; tests put failing ones in place.
struct RecordIo {
    FilledByName ByName = {};  // filled by name only (base/by_name.h)
    ssize_t (*Write)(int fd, const void* data, size_t size);
    int (*Fsync)(int fd);
};
void SetRecordIo(const RecordIo* io);  // null: the real ones

// Opens `path` for appending, creating it (and fsyncing its folder) when it
// is missing. Refuses, untouched, anything but a regular file: a symbolic
// link (not followed), the program's own stdout or stderr, and a file whose
// last whole line is no record line (IsRecordLine). A file that ends within
// a line that begins as a record line does, after a record line or alone
// (cut off by a crash), is cut back to the whole line before it. Otherwise
// the failure in `failure`.
RecordOpen OpenRecordFile(const char* path, RecordFile* file, char* failure, size_t size);
// Appends the line with one write (finished when the system cuts it short)
// and fsyncs the file; a line that cannot be written whole is cut back, and
// the failure gives the system's reason. First, a file no longer at its
// path (removed, or moved away by a rotation) is left for a new one opened
// at the path (Moved then says so). False with the failure in `failure`.
bool AppendRecordLine(RecordFile* file, const char* line, size_t length, char* failure, size_t size);
void CloseRecordFile(RecordFile* file);

// The record's platform operations on POSIX: the host's name, the kernel's
// random source, and the file; their context is the open RecordFile.
const RecordPlatform* PosixRecordPlatform();

// "zepran: the record FILE FAILURE", the path as a terminal may show it.
std::string RecordMessage(const char* path, const char* failure);

// Whether `text` (without its line end) is a line of the record, of any
// format: a record to the record's reader (recordread/line_reader.h), as it
// is to zepran-report and zepran-ship.
bool IsRecordLine(const char* text, size_t length);
