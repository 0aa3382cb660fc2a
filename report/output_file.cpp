// The output files.
#include "report/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

LineError WriteWholeFile(const std::string& path, const std::string& text) {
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
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            return fail("cannot write", err, true);
        }
        done += size_t(n);
    }
    if (fsync(fd) != 0) {
        const int err = errno;
        close(fd);
        return fail("cannot write", err, true);
    }
    if (close(fd) != 0) return fail("cannot write", errno, true);
    if (rename(name.data(), path.c_str()) != 0) return fail("cannot replace", errno, true);
    return {};
}
