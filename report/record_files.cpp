// Reading record files in blocks of whole lines, in bounded memory.
#include "report/record_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// What is read at a time: every line the report takes (LongestRecordLine)
// fits many times over; a line longer than the whole block is no record,
// and is passed over to its line feed without being held.
constexpr size_t BlockSize = 16 << 20;
static_assert(BlockSize > LongestRecordLine);
// Lines handed to the reader at a time: a big batch keeps every thread
// busy, and a block of empty lines still makes no more than this many
// attempts at once.
constexpr size_t BatchLines = 1 << 16;

// Hands up to BatchLines whole lines of data[0, end) to the reader,
// numbering them from `line`; returns where the lines after them begin.
size_t HandOver(const std::string& path, const char* data, size_t end, bool last, long& line,
                RecordReader& reader) {
    std::vector<RecordText> texts;
    size_t at = 0;
    while (at < end && texts.size() < BatchLines) {
        const char* nl = static_cast<const char*>(std::memchr(data + at, '\n', end - at));
        if (!nl && !last) break;
        const size_t stop = nl ? size_t(nl - data) : end;
        texts.push_back(RecordText{std::string_view(data + at, stop - at), path, ++line, {}});
        at = nl ? stop + 1 : end;
    }
    if (!texts.empty()) reader.Read(texts);
    return at;
}

LineError Unreadable(const std::string& path, int err) {
    return {.Kind = LineErrorKind::File, .What = path, .Message = std::strerror(err)};
}

// Opens a regular file, or a pipe to read to its end; anything else is
// never opened (opening a device may do something of its own, and
// /dev/zero has no end).
LineError OpenRecordFile(const std::string& path, int& fd, bool& regular, bool follow) {
    struct stat named;
    if (stat(path.c_str(), &named) != 0) return Unreadable(path, errno);
    if (S_ISDIR(named.st_mode)) return Unreadable(path, EISDIR);
    if (!S_ISREG(named.st_mode) && !S_ISFIFO(named.st_mode))
        return {.Kind = LineErrorKind::File, .What = path, .Message = "not a regular file or a pipe"};
    // Without blocking, so that a FIFO no program writes into cannot hold
    // the open up; it reads as empty then.
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return Unreadable(path, errno);
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
        (opened.st_mode & S_IFMT) != (named.st_mode & S_IFMT)) {
        close(fd);
        return {.Kind = LineErrorKind::File, .What = path, .Message = "changed while it was opened"};
    }
    regular = S_ISREG(opened.st_mode);
    // Reads wait for a writer's lines, and end when the last writer is gone.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        close(fd);
        return Unreadable(path, err);
    }
    return {};
}

LineError ReadFile(const std::string& path, RecordReader& reader, bool follow) {
    int fd = -1;
    bool regular = false;
    if (LineError e = OpenRecordFile(path, fd, regular, follow)) return e;
    reader.NoteSource(path);  // a file read, even without a line
    std::vector<char> block(BlockSize);
    size_t used = 0;
    long line = 0;
    bool atEnd = false;
    bool passingOver = false;  // inside a line longer than the block
    while (!atEnd) {
        // Fill the block, then hand its whole lines over.
        while (used < block.size()) {
            const ssize_t n = read(fd, block.data() + used, block.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int err = errno;
                close(fd);
                return Unreadable(path, err);
            }
            if (n == 0) {
                atEnd = true;
                break;
            }
            used += size_t(n);
        }
        size_t at = 0;
        if (passingOver) {
            const char* nl = static_cast<const char*>(std::memchr(block.data(), '\n', used));
            if (!nl) {
                used = 0;
                // A hole in a sparse file reads as zeros, never a line feed:
                // the line goes on at least to the data after it.
                if (regular && !atEnd && lseek(fd, lseek(fd, 0, SEEK_CUR), SEEK_DATA) < 0 && errno == ENXIO)
                    atEnd = true;
                continue;
            }
            at = size_t(nl - block.data()) + 1;
            passingOver = false;
        }
        for (;;) {
            const size_t taken = HandOver(path, block.data() + at, used - at, atEnd, line, reader);
            at += taken;
            if (taken == 0 || at == used) break;
        }
        if (at == 0 && used == block.size()) {
            // No line feed in the whole block: named as no record by its number.
            const RecordText tooLong{{}, path, ++line, LongLineWhy()};
            reader.Read(std::span<const RecordText>(&tooLong, 1));
            at = used;
            passingOver = true;
        }
        std::memmove(block.data(), block.data() + at, used - at);
        used -= at;
    }
    close(fd);
    return {};
}
}  // namespace

LineError ReadRecordFile(const std::string& path, RecordReader& reader) { return ReadFile(path, reader, true); }

LineError ReadRecordPath(const std::string& path, RecordReader& reader, std::vector<std::string>& passedOver) {
    struct stat named;
    if (stat(path.c_str(), &named) != 0 || !S_ISDIR(named.st_mode)) return ReadRecordFile(path, reader);
    DIR* dir = opendir(path.c_str());
    if (!dir) return Unreadable(path, errno);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0) names.push_back(name);
    }
    const int err = errno;
    closedir(dir);
    if (err) return Unreadable(path, err);
    std::sort(names.begin(), names.end());
    const std::string folder = path.back() == '/' ? path : path + "/";
    for (const std::string& name : names) {
        const std::string file = folder + name;
        struct stat st;
        // Another user of a shared folder may plant a link: never followed.
        if (lstat(file.c_str(), &st) != 0) return Unreadable(file, errno);
        if (!S_ISREG(st.st_mode)) {
            passedOver.push_back(file);
            continue;
        }
        if (LineError e = ReadFile(file, reader, false)) return e;
    }
    return {};
}
