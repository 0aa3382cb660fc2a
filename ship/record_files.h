// The record files zepran-ship follows. A source is a file's path or a
// folder (every *.jsonl file in it, also those that appear later). Files are
// told apart by their identity (device and inode), so a file renamed by a
// rotation is the same file under another name, and a new file at the path
// is a new file. Each is read from the position shipped up to its last whole
// line; a file that shrank below that position, or whose bytes before it
// changed, is read again from its start.
#pragma once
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

struct TrackedFile {
    FileIdentity Id;
    std::string Path;       // where it was last seen
    int Fd = -1;
    bool Placed = false;    // its shipped position is known (from the database)
    ShippedPosition Shipped;
    bool Named = true;      // a source still names it
    int64_t LastGrowthMs = 0;
    int64_t SizeSeen = -1;  // at the last look, to tell growth
};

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

// What a file source or a folder names now: identity → path. A problem with
// a source (missing, unreadable, not a file) is told in `problems`, one per
// source: path → its problem.
std::map<FileIdentity, std::string> NamedFiles(const std::vector<std::string>& sources,
                                               std::map<std::string, LineError>* problems);

// Opens `path`, which must still be the file `id`.
LineError OpenTracked(const std::string& path, FileIdentity id, TrackedFile* file);
void CloseTracked(TrackedFile* file);

// The anchor of `position` in the open file (the hex SHA-256 of up to
// AnchorBytes before it); false when they cannot be read.
bool AnchorAt(int fd, int64_t position, std::string* anchor);

// True when the file still holds what was shipped: it is at least as long
// as the position and the bytes before it are the same.
bool StillHoldsShipped(const TrackedFile& file, const ShippedPosition& shipped);

// What has come since the last look: Unchanged, Grown, or Rewritten (cut
// back below the position or changed before it: read again from the start).
enum class FileChange { Unchanged, Grown, Rewritten, Unreadable };
FileChange LookAtFile(TrackedFile* file, int64_t nowMs);

// Reads the whole lines past the shipped position (at most a batch); an
// empty batch when none is complete yet. A File error (without the file's
// name, which the caller knows) when the file cannot be read.
LineError ReadBatch(int fd, const ShippedPosition& from, LineBatch* batch);
