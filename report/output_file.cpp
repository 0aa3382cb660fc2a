// The output files, and standard output.
#include "report/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
// What a path is that no output may replace, or null for a regular file.
const char* NotAFile(mode_t mode) {
    if (S_ISREG(mode)) return nullptr;
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "of another kind";
}

// 0, or why `text` could not be written to `fd` whole.
int WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += size_t(n);
    }
    return 0;
}

LineError WriteStandardOutput(const std::string& text) {
    // What stdio holds goes first, so that the order stays as written.
    const int err = std::fflush(stdout) != 0 ? errno : WriteAll(STDOUT_FILENO, text);
    if (!err) return {};
    return {.Kind = LineErrorKind::File, .What = "stdout", .Message = std::strerror(err)};
}

LineError WriteBeside(const std::string& path, const std::string& text) {
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    auto fail = [&](const char* what, int err, bool created) {
        if (created) unlink(name.data());
        return LineError{
            .Kind = LineErrorKind::File, .What = path, .Message = std::string(what) + ": " + std::strerror(err)};
    };
    if (fd < 0) return fail("cannot create", errno, false);
    // As an ordinary new file would be: 0666 less the umask.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    int err = WriteAll(fd, text);
    if (!err && fsync(fd) != 0) err = errno;
    if (err) {
        close(fd);
        return fail("cannot write", err, true);
    }
    if (close(fd) != 0) return fail("cannot write", errno, true);
    if (rename(name.data(), path.c_str()) != 0) return fail("cannot replace", errno, true);
    return {};
}
}  // namespace

LineError CheckOutputPath(const std::string& option, const std::string& path) {
    if (path == StandardOutput) return {};
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return {};  // nothing there yet, or what is wrong shows when it is written
    const char* what = NotAFile(st.st_mode);
    if (!what) return {};
    return {.Kind = LineErrorKind::Usage,
            .What = path,
            .Message = std::string("is ") + what + ", not a regular file",
            .Hint = option + " writes to a regular file, a new file, or - for standard output"};
}

LineError WriteOutput(const std::string& option, const std::string& path, const std::string& text) {
    if (LineError e = CheckOutputPath(option, path)) return e;
    if (path == StandardOutput) return WriteStandardOutput(text);
    return WriteBeside(path, text);
}
