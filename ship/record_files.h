// The record files zepran-ship follows. A source is a file's path or a
// folder (every *.jsonl file in it, also those that appear later). Files are
// told apart by their identity (device and inode), so a file renamed by a
// rotation is the same file under another name, and a new file at the path
// is a new file. Each is read from the position shipped up to its last whole
// line; a file that shrank below that position, or whose bytes before it
// changed, is read again from its start.
//
// A source's own path may be a symbolic link (a share mounted behind one);
// a link inside a folder is never followed (lstat, O_NOFOLLOW): anyone who
// may write the folder could point it at a file zepran-ship may read.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linebase/line_error.h"

struct FileIdentity {
    uint64_t Device = 0, Inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

// How far a file is shipped: the byte after the last line shipped, the lines
// before it, and the SHA-256 of the bytes just before it (AnchorBytes of
// them), which tells the same file from a rewritten one.
struct ShippedPosition {
    int64_t Position = 0;
    int64_t Lines = 0;
    std::string Anchor;
};
constexpr int64_t AnchorBytes = 4096;

// A batch is at most this much of a file.
constexpr size_t MaxBatchBytes = 8 << 20;
constexpr size_t MaxBatchLines = 10000;
// A file no source names any more (rotated away, deleted) is still read
// until it has not grown for this long, for a line its writer had under way.
constexpr int64_t RetiredQuietMs = 10000;

// What a look at a file's status shows of it: any write changes one of these.
struct FileStamp {
    int64_t Size = -1;
    int64_t ModifiedNs = 0, ChangedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const struct stat& st);

// A file is open only while it is read, and while a source names it
// directly (see HeldOpenFiles), or no source names it any more (nothing else
// reaches it). Otherwise it is closed once read to its end and opened again
// at its path when its stamp changes, so that the descriptors stay few
// whatever the number of files.
struct TrackedFile {
    FileIdentity Id;
    std::string Path;       // where it was last seen
    int Fd = -1;
    bool InFolder = false;  // found in a folder (not named directly): never through a link
    bool Placed = false;    // its shipped position is known (from the database)
    ShippedPosition Shipped;
    bool Named = true;      // a source still names it
    int64_t LastGrowthMs = 0;
    int64_t SizeSeen = -1;  // at the last look, to tell growth
    FileStamp Stamp;        // at the last look at the open file (before it was read)
    FileStamp NamedStamp;   // at the last look at the sources
    bool ReadToEnd = false; // every whole line up to ReadStamp is shipped
    FileStamp ReadStamp;
};

// Files named directly by a source are held open, so that one a rotation
// renames away from its path is still read to its end, when there are at
// most this many of them; with more, each is closed once read to its end.
constexpr size_t HeldOpenFiles = 64;

// True when nothing has changed in a closed file since it was read to its end.
bool UnchangedSinceRead(const TrackedFile& file);

// One line of a batch: where it starts, its number, its bytes without the
// line feed (cut to MaxShippedLine for a longer one), and its whole length.
struct BatchLine {
    int64_t Offset;
    int64_t Number;
    std::string_view Text;
    int64_t Length;
};

// Whole lines of one file past its shipped position, and where they end.
struct LineBatch {
    std::string Bytes;
    std::vector<BatchLine> Lines;
    ShippedPosition After;
};

// A file a source names now: where, whether a folder holds it (rather than
// a source naming it directly), and its stamp.
struct NamedFile {
    std::string Path;
    bool InFolder = false;
    FileStamp Stamp;
};

// What the sources name now. A problem with a source (missing, unreadable,
// not a file) is told in `Problems`, one per source: path → its problem; a
// symbolic link inside a folder, left alone, in `Skipped`: path → why.
struct SourceLook {
    std::map<FileIdentity, NamedFile> Files;
    std::map<std::string, LineError> Problems;
    std::map<std::string, LineError> Skipped;
};
SourceLook NamedFiles(const std::vector<std::string>& sources);

// Opens `path`, which must still be the file `id`; never through a symbolic
// link when `inFolder`. When the path no longer names that file (a rotation
// moved it, or it was removed), `*moved` is set as well as the error: the
// file is found again under its new name, or no more.
LineError OpenTracked(const std::string& path, FileIdentity id, bool inFolder, TrackedFile* file,
                      bool* moved = nullptr);
void CloseTracked(TrackedFile* file);

// The anchor of `position` in the open file (the hex SHA-256 of up to
// AnchorBytes before it); false when they cannot be read.
bool AnchorAt(int fd, int64_t position, std::string* anchor);

// True when the file still holds what was shipped: it is at least as long
// as the position and the bytes before it are the same.
bool StillHoldsShipped(const TrackedFile& file, const ShippedPosition& shipped);

// What has come since the last look: Unchanged, Grown, or Rewritten (cut
// back below the position or changed before it: read again from the start).
// The look notes the file's stamp.
enum class FileChange { Unchanged, Grown, Rewritten, Unreadable };
FileChange LookAtFile(TrackedFile* file, int64_t nowMs);

// Reads the whole lines past the shipped position (at most a batch); an
// empty batch when none is complete yet. A File error (without the file's
// name, which the caller knows) when the file cannot be read.
LineError ReadBatch(int fd, const ShippedPosition& from, LineBatch* batch);
