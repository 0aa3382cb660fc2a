// Following record files by identity, and reading their whole lines.
#include "ship/record_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "record/printable.h"
#include "ship/record_line.h"

namespace {
// Finds the files that the sources name, knows each by device and inode, and reads whole lines
// from the position already shipped. NamedFiles looks at the paths, OpenTracked opens one and
// makes sure it is still the same file, LookAtFile tells growth from a rewrite, and ReadBatch cuts
// the next lines and works out the position after them. The anchor links the rounds: ReadBatch
// hashes the bytes before its end position, and StillHoldsShipped compares that hash later. Reads
// name their offset and leave no file position behind.
bool EndsWith(const std::string& name, std::string_view tail) {
    // The name must be longer than the tail, so a file called just ".jsonl" does not match.
    return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

FileIdentity IdentityOf(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

// Reads exactly `size` bytes at `at`, or fewer at the file's end.
ssize_t ReadAt(int fd, char* into, size_t size, int64_t at) {
    // pread may return less than asked before the end of the file, so only a return of 0 ends the
    // loop early. On a failure errno is still that of pread, which CallFailed relies on.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, into + done, size - done, off_t(at + int64_t(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// The offset of the first line feed at or after `from`, or -1 (none yet),
// or -2 (a read failed).
int64_t NextLineEnd(int fd, int64_t from) {
    // Holds one chunk at a time, so the memory used stays the same however long the line is.
    char chunk[65536];
    for (;;) {
        const ssize_t n = ReadAt(fd, chunk, sizeof chunk, from);
        if (n < 0) return -2;
        if (n == 0) return -1;
        const void* nl = std::memchr(chunk, '\n', size_t(n));
        if (nl) return from + (static_cast<const char*>(nl) - chunk);
        from += n;
    }
}
LineError FileProblem(const std::string& path, std::string message) {
    return {.Kind = LineErrorKind::File, .What = Printable(path), .Message = std::move(message)};
}

constexpr const char* LinkSkipped = "is a symbolic link; links inside a shipped folder are not followed";

// The failure of the last call, without a file's name.
LineError CallFailed() { return {.Kind = LineErrorKind::File, .Message = std::strerror(errno)}; }
}  // namespace

FileStamp StampOf(const struct stat& st) {
    return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

bool UnchangedSinceRead(const TrackedFile& file) {
    // An open file gives false, since LookAtFile judges that one through its descriptor. For a
    // closed one, the stamp seen at its path is compared with the stamp it had when it was read to
    // its end.
    return file.Fd < 0 && file.Placed && file.ReadToEnd && file.NamedStamp == file.ReadStamp;
}

SourceLook NamedFiles(const std::vector<std::string>& sources) {
    SourceLook look;
    std::map<FileIdentity, NamedFile> inFolders;
    for (const std::string& source : sources) {
        struct stat st;
        // stat follows a link, as a source's own path may be one; the entries of a folder are
        // looked at with lstat further down.
        if (stat(source.c_str(), &st) != 0) {
            look.Problems[source] =
                FileProblem(source, errno == ENOENT ? "does not exist (yet)" : std::strerror(errno));
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            // emplace keeps the first entry for an identity, so a file that two sources name
            // directly is held by the name that comes first.
            look.Files.emplace(IdentityOf(st), NamedFile{source, false, StampOf(st)});
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            look.Problems[source] = FileProblem(source, "is neither a regular file nor a folder");
            continue;
        }
        DIR* folder = opendir(source.c_str());
        if (!folder) {
            look.Problems[source] = FileProblem(source, std::strerror(errno));
            continue;
        }
        // `source` has a last character here, because stat fails for an empty path.
        const std::string prefix = source.back() == '/' ? source : source + "/";
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (!EndsWith(name, ".jsonl")) continue;
            const std::string path = prefix + name;
            struct stat file;
            // An entry that went away between readdir and lstat is passed over without a problem,
            // as a rotation may do that at any time.
            if (lstat(path.c_str(), &file) != 0) continue;
            if (S_ISLNK(file.st_mode)) {
                look.Skipped[path] = FileProblem(path, LinkSkipped);
            } else if (S_ISREG(file.st_mode)) {
                inFolders.emplace(IdentityOf(file), NamedFile{path, true, StampOf(file)});
            }
        }
        closedir(folder);
    }
    // A file a source names directly is held by that name, also where a
    // folder holds it too.
    look.Files.merge(inFolders);
    return look;
}

LineError OpenTracked(const std::string& path, FileIdentity id, bool inFolder, TrackedFile* file, bool* moved) {
    if (moved) *moved = false;
    // Non-blocking, so that a FIFO put in place of a file cannot hold the open up.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (inFolder ? O_NOFOLLOW : 0));
    if (fd < 0) {
        // errno is saved at once, before another call can change it.
        const int err = errno;
        if (moved) *moved = err == ENOENT;
        if (inFolder && err == ELOOP) return FileProblem(path, LinkSkipped);
        return FileProblem(path, std::strerror(err));
    }
    struct stat st;
    const bool looked = fstat(fd, &st) == 0;
    // The identity is taken from the open descriptor and not from the path, so a file swapped in
    // between the look at the sources and the open is noticed.
    if (!looked || !S_ISREG(st.st_mode) || IdentityOf(st) != id) {
        if (moved) *moved = looked;  // the path names another file now
        close(fd);
        return FileProblem(path, "changed while it was opened");
    }
    // The tracked file is filled in only after all checks have passed. A descriptor it already
    // holds would be overwritten without being closed, so call this for a closed file.
    file->Id = id;
    file->Path = path;
    file->InFolder = inFolder;
    file->Fd = fd;
    return {};
}

void CloseTracked(TrackedFile* file) {
    // Setting Fd to -1 afterwards makes a second call do nothing.
    if (file->Fd >= 0) close(file->Fd);
    file->Fd = -1;
}

bool AnchorAt(int fd, int64_t position, std::string* anchor) {
    // For position 10000 the bytes 5904 to 9999 are hashed, for position 100 the bytes 0 to 99.
    // Position 0 gives the hash of no bytes and succeeds.
    const int64_t from = position > AnchorBytes ? position - AnchorBytes : 0;
    char bytes[AnchorBytes];
    const ssize_t n = ReadAt(fd, bytes, size_t(position - from), from);
    if (n != position - from) return false;
    *anchor = Sha256Hex(std::string_view(bytes, size_t(n)));
    return true;
}

bool StillHoldsShipped(const TrackedFile& file, const ShippedPosition& shipped) {
    struct stat st;
    if (fstat(file.Fd, &st) != 0 || st.st_size < shipped.Position) return false;
    std::string anchor;
    return AnchorAt(file.Fd, shipped.Position, &anchor) && anchor == shipped.Anchor;
}

FileChange LookAtFile(TrackedFile* file, int64_t nowMs) {
    struct stat st;
    if (fstat(file->Fd, &st) != 0) return FileChange::Unreadable;
    // The stamp is taken before any line is read, so a write that comes during the reading gives
    // the file a different stamp later.
    file->Stamp = StampOf(st);
    const int64_t size = st.st_size;
    // The anchor is read every time (one small read): a file cut back and
    // written again to the same size is told by its bytes.
    if (size < file->Shipped.Position || !StillHoldsShipped(*file, file->Shipped)) return FileChange::Rewritten;
    // SizeSeen starts at -1, so the first look counts as growth even for an empty file and starts
    // the quiet time from now.
    if (size > file->SizeSeen) file->LastGrowthMs = nowMs;
    file->SizeSeen = size;
    // Compared with the shipped position, not with the last look: a file that stopped growing
    // stays Grown while bytes in it are not shipped.
    return size > file->Shipped.Position ? FileChange::Grown : FileChange::Unchanged;
}

LineError ReadBatch(int fd, const ShippedPosition& shipped, LineBatch* batch) {
    const int64_t from = shipped.Position;
    // The lines hold views into `Bytes`, so they are dropped before it is resized, and a caller
    // must leave `Bytes` alone while it uses them.
    batch->Lines.clear();
    struct stat st;
    if (fstat(fd, &st) != 0) return CallFailed();
    const int64_t waiting = st.st_size > from ? st.st_size - from : 0;
    batch->Bytes.resize(std::min(MaxBatchBytes, size_t(waiting)));
    const ssize_t n = ReadAt(fd, batch->Bytes.data(), batch->Bytes.size(), from);
    if (n < 0) return CallFailed();
    batch->Bytes.resize(size_t(n));
    const std::string_view bytes = batch->Bytes;
    int64_t number = shipped.Lines;
    size_t start = 0;
    // With position 100 and the bytes "ab\ncd\nef", the lines start at 100 and 103 and `start`
    // ends at 6. The position after the batch is then 106, and "ef" waits for its line feed.
    while (batch->Lines.size() < MaxBatchLines) {
        const size_t nl = bytes.find('\n', start);
        if (nl == std::string_view::npos) break;
        const size_t length = nl - start;
        batch->Lines.push_back({from + int64_t(start), ++number, bytes.substr(start, std::min(length, MaxShippedLine)),
                                int64_t(length)});
        start = nl + 1;
    }
    if (batch->Lines.empty() && bytes.size() == MaxBatchBytes) {
        // A line longer than a whole batch: found to its end and kept aside, cut.
        const int64_t end = NextLineEnd(fd, from + int64_t(bytes.size()));
        if (end == -2) return CallFailed();
        // When the line feed has not been written yet (-1), nothing is added and the position
        // stays at `from`, so the next batch starts at the same line.
        if (end >= 0) {
            batch->Lines.push_back({from, ++number, bytes.substr(0, MaxShippedLine), end - from});
            // `start` may now lie past the bytes read; it only serves to work out the position.
            // From 100 with the line feed at 9000000 it is 8999901, and the position becomes
            // 9000001.
            start = size_t(end - from + 1);
        }
    }
    batch->After.Position = from + int64_t(start);
    batch->After.Lines = number;
    // Read from the file again, since the anchor may reach back to bytes before this batch. After
    // an error `After` is only partly filled and must not be used.
    if (!AnchorAt(fd, batch->After.Position, &batch->After.Anchor))
        return {.Kind = LineErrorKind::File, .Message = "cut back while it was read"};
    return {};
}
