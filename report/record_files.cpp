// Reading record files in blocks of whole lines.
#include "report/record_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {
// What is read and parsed at a time; a longer line makes the block grow.
constexpr size_t BlockSize = 16 << 20;

// Hands the whole lines of data[0, end) to the reader, numbering them from
// `line`; returns where the unfinished line after them begins.
size_t HandOver(const std::string& path, const char* data, size_t end, bool last, long& line,
                RecordReader& reader) {
    std::vector<RecordText> texts;
    size_t at = 0;
    while (at < end) {
        const char* nl = static_cast<const char*>(std::memchr(data + at, '\n', end - at));
        if (!nl && !last) break;
        const size_t stop = nl ? size_t(nl - data) : end;
        texts.push_back(RecordText{std::string_view(data + at, stop - at), path, ++line, {}});
        at = nl ? stop + 1 : end;
    }
    reader.Read(texts);
    return at;
}
LineError Unreadable(const std::string& path, int err) {
    return {.Kind = LineErrorKind::File, .What = path, .Message = std::strerror(err)};
}
}  // namespace

LineError ReadRecordFile(const std::string& path, RecordReader& reader) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Unreadable(path, errno);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return Unreadable(path, EISDIR);
    }
    reader.NoteSource(path);  // a file read, even without a line
    std::vector<char> block(BlockSize);
    size_t used = 0;
    long line = 0;
    bool atEnd = false;
    while (!atEnd) {
        // Fill the block, then parse its whole lines at once (a big batch
        // keeps every thread busy).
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
        const size_t rest = HandOver(path, block.data(), used, atEnd, line, reader);
        if (rest == 0 && used == block.size()) block.resize(block.size() * 2);  // a line longer than the block
        std::memmove(block.data(), block.data() + rest, used - rest);
        used -= rest;
    }
    close(fd);
    return {};
}
