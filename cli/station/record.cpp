// The attempt record's append-only file.
#include "cli/station/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
const RecordIo RealIo = {.Write = write, .Fsync = fsync};
const RecordIo* Io = &RealIo;

void Fail(char* error, size_t size, const char* what, const char* path, int err) {
    std::snprintf(error, size, "zepran: the record %s %s: %s", path, what, std::strerror(err));
}

// Cuts a file that ends within a line back to its last line end.
bool CutToWholeLines(int fd, off_t end) {
    off_t keep = end;
    char buf[512];
    while (keep > 0) {
        const off_t from = keep > off_t(sizeof buf) ? keep - off_t(sizeof buf) : 0;
        const ssize_t n = pread(fd, buf, size_t(keep - from), from);
        if (n != keep - from) return false;
        ssize_t i = n;
        while (i > 0 && buf[i - 1] != '\n') --i;
        if (i > 0) {
            keep = from + i;
            break;
        }
        keep = from;
    }
    if (keep == end) return true;
    return ftruncate(fd, keep) == 0 && Io->Fsync(fd) == 0;
}

void FsyncFolderOf(const char* path) {
    char folder[StationNameSize];
    std::snprintf(folder, sizeof folder, "%s", path);
    char* slash = std::strrchr(folder, '/');
    if (!slash) std::strcpy(folder, ".");
    else if (slash == folder) folder[1] = '\0';
    else *slash = '\0';
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    Io->Fsync(fd);
    close(fd);
}
}  // namespace

void SetRecordIo(const RecordIo* io) { Io = io ? io : &RealIo; }

bool OpenRecordFile(const char* path, RecordFile* file, char* error, size_t size) {
    // Non-blocking, so that a FIFO given by mistake cannot hold up the open;
    // what the path is, is checked on what was opened.
    bool created = true;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        struct stat st;
        if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
            std::snprintf(error, size, "zepran: the record %s is not a regular file", path);
            return false;
        }
        fd = open(path, O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
        Fail(error, size, "cannot be opened", path, errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        std::snprintf(error, size, "zepran: the record %s is not a regular file", path);
        return false;
    }
    fcntl(fd, F_SETFL, O_APPEND);
    if (!created && st.st_size > 0 && !CutToWholeLines(fd, st.st_size)) {
        Fail(error, size, "cannot be cut back to its last whole line", path, errno);
        close(fd);
        return false;
    }
    if (created) {
        if (Io->Fsync(fd) != 0) {
            Fail(error, size, "cannot be written", path, errno);
            close(fd);
            return false;
        }
        FsyncFolderOf(path);
    }
    file->Fd = fd;
    file->Path = path;
    return true;
}

bool AppendRecordLine(RecordFile* file, const char* line, size_t length, char* error, size_t size) {
    // Only this process appends, so the end now is where the line begins.
    const off_t end = lseek(file->Fd, 0, SEEK_END);
    const ssize_t n = Io->Write(file->Fd, line, length);
    if (n == ssize_t(length)) {
        if (Io->Fsync(file->Fd) == 0) return true;
        Fail(error, size, "cannot be written", file->Path, errno);
        return false;
    }
    const int err = n < 0 ? errno : ENOSPC;
    if (n > 0 && end >= 0) {
        // Never half a line: what of it was written goes again.
        if (ftruncate(file->Fd, end) == 0) Io->Fsync(file->Fd);
    }
    Fail(error, size, "cannot be written", file->Path, err);
    return false;
}

void CloseRecordFile(RecordFile* file) {
    if (file->Fd >= 0) close(file->Fd);
    file->Fd = -1;
}
