// The attempt record's append-only file, and the record's platform on POSIX.
#include "cli/station/record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/station/record_access.h"
#include "platform/posix/random_bytes.h"
#include "record/printable.h"
#include "recordread/line_reader.h"

namespace {
const RecordIo RealIo = {.Write = write, .Fsync = fsync};
const RecordIo* Io = &RealIo;

// How the lines of each format begin: a line cut off by a crash begins so.
constexpr const char* RecordLineStarts[] = {"{\"format\":", "{\"station\":"};

// Whether the `n` bytes are what a crash leaves of a record line: its start.
bool TornRecordLine(const char* bytes, size_t n) {
    for (const char* start : RecordLineStarts) {
        const size_t k = std::strlen(start);
        if (std::memcmp(bytes, start, n < k ? n : k) == 0) return true;
    }
    return false;
}

void Fail(char* failure, size_t size, const char* what, int err) {
    std::snprintf(failure, size, "%s: %s", what, std::strerror(err));
}

RecordOpen Refuse(char* failure, size_t size, const char* why) {
    std::snprintf(failure, size, "%s", why);
    return RecordOpen::Refused;
}

// Holds the file's lock for as long as it lives. Several supervisors may
// append to one record: the lock keeps one's line whole while it goes out
// (or is cut back), and keeps one's repair of a torn tail from cutting a
// line another is writing. It is held for a line's write and sync only.
struct LineLock {
    int Fd;
    bool Held;
    explicit LineLock(int fd) : Fd(fd) {
        int r;
        while ((r = flock(Fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        Held = r == 0;
    }
    ~LineLock() {
        if (Held) flock(Fd, LOCK_UN);
    }
};

// Whether `st` is the file on descriptor `fd`.
bool SameFileAs(const struct stat& st, int fd) {
    struct stat other;
    return fstat(fd, &other) == 0 && S_ISREG(other.st_mode) && other.st_dev == st.st_dev &&
           other.st_ino == st.st_ino;
}

enum class Tail { Whole, CutTo, NotARecord, ReadFailed };

// How the file of `end` bytes ends: with a whole record line (Whole), with a
// line cut off after one (CutTo `keep`), or not as a record does. Only its
// last two lines are read: a record line is at most RecordLineSize bytes.
Tail LookAtTail(int fd, off_t end, off_t* keep) {
    static char buf[2 * RecordLineSize];
    const off_t from = end > off_t(sizeof buf) ? end - off_t(sizeof buf) : 0;
    const size_t n = size_t(end - from);
    if (pread(fd, buf, n, from) != ssize_t(n)) return Tail::ReadFailed;
    size_t lastEnd = n;  // one past the last line end
    while (lastEnd > 0 && buf[lastEnd - 1] != '\n') --lastEnd;
    const bool torn = TornRecordLine(buf + lastEnd, n - lastEnd);
    if (lastEnd == 0) {
        // Not one line end: the record's first line, torn, or something else.
        *keep = 0;
        return from == 0 && torn ? Tail::CutTo : Tail::NotARecord;
    }
    size_t lineStart = lastEnd - 1;
    while (lineStart > 0 && buf[lineStart - 1] != '\n') --lineStart;
    if (lineStart == 0 && from > 0) return Tail::NotARecord;  // a line longer than any record line
    if (!IsRecordLine(buf + lineStart, lastEnd - 1 - lineStart)) return Tail::NotARecord;
    *keep = from + off_t(lastEnd);
    if (*keep == end) return Tail::Whole;
    return torn ? Tail::CutTo : Tail::NotARecord;
}

void FsyncFolderOf(const char* path) {
    const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    Io->Fsync(fd);
    close(fd);
}

// Checks what was opened; closes it unless it is taken.
RecordOpen TakeOpened(int fd, bool created, const char* path, RecordFile* file, char* failure, size_t size) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        Fail(failure, size, "cannot be opened", errno);
        close(fd);
        return RecordOpen::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return Refuse(failure, size, "is not a regular file");
    }
    // The log and the record in one file would tear each other's lines.
    if (SameFileAs(st, STDOUT_FILENO) || SameFileAs(st, STDERR_FILENO)) {
        close(fd);
        return Refuse(failure, size, "is the program's own output (stdout or stderr)");
    }
    fcntl(fd, F_SETFL, O_APPEND);
    const LineLock lock(fd);
    if (!lock.Held) {
        Fail(failure, size, "cannot be locked", errno);
        close(fd);
        return RecordOpen::Failed;
    }
    // Its size as the lock leaves it: another writer's line is whole by now.
    if (fstat(fd, &st) != 0) {
        Fail(failure, size, "cannot be opened", errno);
        close(fd);
        return RecordOpen::Failed;
    }
    if (!created && st.st_size > 0) {
        off_t keep = st.st_size;
        const Tail tail = LookAtTail(fd, st.st_size, &keep);
        if (tail == Tail::NotARecord) {
            close(fd);
            return Refuse(failure, size, "does not end with a line of a record; it is left as it is");
        }
        if (tail == Tail::ReadFailed) {
            Fail(failure, size, "cannot be read", errno);
            close(fd);
            return RecordOpen::Failed;
        }
        if (tail == Tail::CutTo && (ftruncate(fd, keep) != 0 || Io->Fsync(fd) != 0)) {
            Fail(failure, size, "cannot be cut back to its last whole line", errno);
            close(fd);
            return RecordOpen::Failed;
        }
    }
    if (created) {
        ShareCreatedRecord(fd, path);
        if (Io->Fsync(fd) != 0) {
            Fail(failure, size, "cannot be written", errno);
            close(fd);
            return RecordOpen::Failed;
        }
        FsyncFolderOf(path);
    }
    file->Fd = fd;
    file->Path = path;
    file->Device = st.st_dev;
    file->Inode = st.st_ino;
    file->Moved = false;
    return RecordOpen::Opened;
}

// The file open is no longer the one at its path: removed (no link left),
// or the path now names another (a rotation moved it away).
bool LeftItsPath(const RecordFile* file) {
    struct stat open, named;
    if (fstat(file->Fd, &open) == 0 && open.st_nlink == 0) return true;
    return lstat(file->Path, &named) != 0 || named.st_dev != file->Device || named.st_ino != file->Inode;
}
}  // namespace

void SetRecordIo(const RecordIo* io) { Io = io ? io : &RealIo; }

bool IsRecordLine(const char* text, size_t length) {
    if (length >= RecordLineSize) return false;
    // Asked once a file is opened: a reader of its own costs nothing then.
    RecordLineReader reader;
    RecordFacts facts;
    return reader.ReadLine(std::string_view(text, length), facts);
}

RecordOpen OpenRecordFile(const char* path, RecordFile* file, char* failure, size_t size) {
    // Non-blocking, so that a FIFO given by mistake cannot hold up the open;
    // never through a symbolic link as the last part of the path (O_EXCL
    // does not follow one either); what the path is, is checked on what was
    // opened.
    bool created = true;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, RecordCreateMode);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(path, O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        const int err = errno;
        struct stat st;
        if (err == ELOOP && lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
            return Refuse(failure, size, "is a symbolic link; give the file itself");
        if (err == EISDIR || (err == ENXIO && lstat(path, &st) == 0 && !S_ISREG(st.st_mode)))
            return Refuse(failure, size, "is not a regular file");
        Fail(failure, size, "cannot be opened", err);
        // Another login's record: what would let this one append to it.
        const std::string hint = !created && err == EACCES ? RecordAccessHint(path) : "";
        if (!hint.empty()) std::snprintf(failure + std::strlen(failure), size - std::strlen(failure), ": %s", hint.c_str());
        return RecordOpen::Failed;
    }
    return TakeOpened(fd, created, path, file, failure, size);
}

bool AppendRecordLine(RecordFile* file, const char* line, size_t length, char* failure, size_t size) {
    file->Moved = false;
    if (LeftItsPath(file)) {
        RecordFile fresh;
        if (OpenRecordFile(file->Path, &fresh, failure, size) != RecordOpen::Opened) return false;
        close(file->Fd);
        *file = fresh;
        file->Moved = true;
    }
    const LineLock lock(file->Fd);
    if (!lock.Held) {
        Fail(failure, size, "cannot be locked", errno);
        return false;
    }
    // Under the lock no other writer appends: the end now is where the line begins.
    const off_t end = lseek(file->Fd, 0, SEEK_END);
    size_t done = 0;
    int err = 0;
    while (done < length) {
        const ssize_t n = Io->Write(file->Fd, line + done, length - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A short write leaves the reason to the next one: a full disk, the
        // file-size limit, an I/O error.
        err = n < 0 ? errno : EIO;
        break;
    }
    if (done == length) {
        if (Io->Fsync(file->Fd) == 0) return true;
        Fail(failure, size, "cannot be written", errno);
        return false;
    }
    if (done > 0 && end >= 0) {
        // Never half a line: what of it was written goes again.
        if (ftruncate(file->Fd, end) == 0) Io->Fsync(file->Fd);
    }
    Fail(failure, size, "cannot be written", err);
    return false;
}

void CloseRecordFile(RecordFile* file) {
    if (file->Fd >= 0) close(file->Fd);
    file->Fd = -1;
}

std::string RecordMessage(const char* path, const char* failure) {
    return "zepran: the record " + Printable(path) + " " + failure;
}

namespace {
bool PosixHostName(void*, char* out, size_t size) { return gethostname(out, size) == 0; }

bool AppendToFile(void* file, const char* line, size_t length, char* failure, size_t size) {
    return AppendRecordLine(static_cast<RecordFile*>(file), line, length, failure, size);
}

const RecordPlatform Posix = {
    .HostName = PosixHostName,
    .RandomBytes = KernelRandomBytes,
    .AppendLine = AppendToFile,
};
}  // namespace

const RecordPlatform* PosixRecordPlatform() { return &Posix; }
