// The job's texts while station mode runs (--job-file): who works the line,
// the lot and the work order, read from a file of `key = value` lines at the
// start and again once it has changed, so that a shift change needs no
// restart. The file is looked at on a stat poll rather than through inotify:
// it may live on a share that reports no changes, a look costs one stat on
// the supervisor's tick, and a change is read only once it has held still
// for one look, so a file being written is not read half-way.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

// What every record line says of the job; an empty text is none.
struct JobTexts {
    std::string Operator, Lot, WorkOrder;
    bool operator==(const JobTexts&) const = default;
};

// A job file is small: a larger one is some other file.
constexpr size_t MaxJobFileSize = 4096;
// How often the file is looked at.
constexpr uint32_t JobFileLookMs = 500;

// The texts of a job file's `text`: lines of `key = value` (keys operator,
// lot, work_order; blanks around both ignored; an empty value is none; each
// value at most 64 printable ASCII characters), blank lines and lines that
// start with '#' passed over. A key the file does not give keeps its value
// from `base` (the command line's). False with the first problem in `why`
// ("line 2: lot takes at most 64 printable ASCII characters").
bool ParseJobFile(const std::string& text, const JobTexts& base, JobTexts* texts, std::string* why);

// The texts, from the file at `path`; false with what went wrong in `why`,
// as it follows "the job file FILE ": "cannot be read: No such file or
// directory", "is not a regular file", "is refused: line 3: ...".
bool ReadJobFile(const char* path, const JobTexts& base, JobTexts* texts, std::string* why);

// "operator jd, lot L-2026-51, work order none", texts from outside escaped.
std::string JobTextsText(const JobTexts& texts);

// ---- Watching the file -------------------------------------------------------------
// What a look at the file saw.
struct FileStamp {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    int64_t ModifiedNs = 0, ChangedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const char* path);

struct JobFileWatch {
    FileStamp Last;
    bool Settled = true;  // the last change has been taken (read, or found gone)
};

enum class JobFileDue { Nothing, Read, Gone };
// What the look that saw `now` calls for: a file that changed is read once
// a look finds it as the one before did; one that went away is said once.
JobFileDue NextJobFileLook(JobFileWatch* watch, const FileStamp& now);
