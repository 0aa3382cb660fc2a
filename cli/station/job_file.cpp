// Reading and watching the job file.
#include "cli/station/job_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "record/attempt_record.h"
#include "record/printable.h"

namespace {
std::string Trimmed(const std::string& s) {
    const size_t from = s.find_first_not_of(" \t");
    // Text of blanks alone must leave here: substr throws when it is given npos as its start.
    if (from == std::string::npos) return "";
    return s.substr(from, s.find_last_not_of(" \t") - from + 1);
}

std::string Shown(const std::string& text) { return text.empty() ? "none" : Printable(text); }
}  // namespace

bool ParseJobFile(const std::string& text, const JobTexts& base, JobTexts* texts, std::string* why) {
    struct Key {
        const char* Name;
        std::string JobTexts::*Field;
        bool Seen;
    } keys[] = {{"operator", &JobTexts::Operator, false},
                {"lot", &JobTexts::Lot, false},
                {"work_order", &JobTexts::WorkOrder, false}};
    // Works on a copy, so `texts` is written only once the whole file has passed, and a refused
    // file leaves the caller's texts as they were.
    JobTexts read = base;
    size_t at = 0;
    // Blank and comment lines are counted too, so the number in `why` is the line's place in the
    // file.
    for (int number = 1; at < text.size(); ++number) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // Steps over the newline. For a last line without one, at becomes size + 1 and the loop
        // ends: "lot=A" has end 5, then at 6.
        at = end + 1;
        // Has to come before Trimmed, which strips only blanks and tabs and would leave the '\r'
        // in the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
        const std::string content = Trimmed(line);
        // '#' counts only at the start: "lot = A # b" gives the value "A # b".
        if (content.empty() || content[0] == '#') continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        // Splits at the first '=', so a value may hold more of them: "lot = A=B" gives "A=B".
        const size_t equals = content.find('=');
        if (equals == std::string::npos) {
            *why = where + "not a key = value line";
            return false;
        }
        const std::string name = Trimmed(content.substr(0, equals));
        const std::string value = Trimmed(content.substr(equals + 1));
        Key* key = nullptr;
        for (Key& k : keys)
            if (name == k.Name) key = &k;
        if (!key) {
            *why = where + "unknown key '" + Printable(name) + "' (operator, lot or work_order)";
            return false;
        }
        if (key->Seen) {
            *why = where + name + " given twice";
            return false;
        }
        // Set for an empty value too, so "lot =" followed by "lot = A" is refused as given twice.
        key->Seen = true;
        if (!IsOutsideTextValid(value.c_str())) {
            *why = where + name + " takes at most " + std::to_string(MaxOutsideText) +
                   " printable ASCII characters";
            return false;
        }
        read.*(key->Field) = value;
    }
    *texts = read;
    return true;
}

bool ReadJobFile(const char* path, const JobTexts& base, JobTexts* texts, std::string* why) {
    // Non-blocking, so that a FIFO named by mistake cannot hold up the supervisor.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat st;
    std::string text;
    // Asks the open descriptor rather than the path, so the file checked is the one read even if
    // the name is replaced meanwhile.
    bool read = fstat(fd, &st) == 0;
    if (!read) *why = std::string("cannot be read: ") + std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) *why = "is not a regular file";
    if (read && S_ISREG(st.st_mode)) {
        // The one byte beyond the limit tells a full file from one too large: 4096 bytes pass,
        // while 4097 fill the buffer and are refused below.
        char buf[MaxJobFileSize + 1];
        size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
            // A signal interrupted the read before any data came; nothing is lost by trying again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *why = std::string("cannot be read: ") + std::strerror(errno);
                read = false;
                break;
            }
            // A read may return less than asked for, so pieces are gathered until end of file or a
            // full buffer.
            got += size_t(n);
            if (n == 0 || got == sizeof buf) break;
        }
        if (read && got > MaxJobFileSize) {
            *why = "is larger than " + std::to_string(MaxJobFileSize) + " bytes: no job file";
            read = false;
        }
        text.assign(buf, got);
    } else {
        // `why` was already set above, by the failed fstat or the file type.
        read = false;
    }
    close(fd);
    if (!read) return false;
    if (ParseJobFile(text, base, texts, why)) return true;
    *why = "is refused: " + *why;
    return false;
}

std::string JobTextsText(const JobTexts& t) {
    return "operator " + Shown(t.Operator) + ", lot " + Shown(t.Lot) + ", work order " + Shown(t.WorkOrder);
}

FileStamp StampOf(const char* path) {
    struct stat st;
    FileStamp stamp;
    // When stat fails for whatever reason the stamp stays at its defaults, so two failed looks in
    // a row compare equal.
    if (stat(path, &st) != 0) return stamp;
    stamp.Exists = true;
    stamp.Device = st.st_dev;
    // With the device, this shows a file replaced by another even when size and modification time
    // match.
    stamp.Inode = st.st_ino;
    stamp.Size = st.st_size;
    stamp.ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.ChangedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return stamp;
}

// A file that changes and then holds still gives Nothing at the look that sees the change, Read at
// the next, and Nothing after that. Each further change starts the wait again.
JobFileDue NextJobFileLook(JobFileWatch* w, const FileStamp& now) {
    if (!(now == w->Last)) {
        // A file that was already missing is not reported as gone.
        const bool gone = w->Last.Exists && !now.Exists;
        w->Last = now;
        w->Settled = gone;  // a file gone is said at once, a changed one awaits the next look
        return gone ? JobFileDue::Gone : JobFileDue::Nothing;
    }
    if (w->Settled) return JobFileDue::Nothing;
    // Marked as taken before the caller reads, so a file that is then refused is not due again
    // until its stamp changes.
    w->Settled = true;
    return now.Exists ? JobFileDue::Read : JobFileDue::Nothing;
}
