// The attempt record's JSON line and its append-only file.
#include "cli/station/record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/exit_status.h"

namespace {
const RecordIo RealIo = {.Write = write, .Fsync = fsync};
const RecordIo* Io = &RealIo;

// Appends to a text with room checks; Full latches once anything was cut.
struct Out {
    char* Text;
    size_t Size, Used;
    bool Full;
    void Add(const char* s, size_t n) {
        if (Full || Used + n >= Size) {
            Full = true;
            return;
        }
        std::memcpy(Text + Used, s, n);
        Used += n;
        Text[Used] = '\0';
    }
    void Add(const char* s) { Add(s, std::strlen(s)); }
    void Number(long long v) {
        char n[24];
        Add(n, size_t(std::snprintf(n, sizeof n, "%lld", v)));
    }
    // A JSON string. Bytes outside printable ASCII are \u00XX (a path need
    // not be UTF-8; each byte stays recoverable).
    void String(const char* s) {
        Add("\"");
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
            if (*p == '"' || *p == '\\') {
                const char e[2] = {'\\', char(*p)};
                Add(e, 2);
            } else if (*p < 0x20 || *p >= 0x7F) {
                char e[8];
                Add(e, size_t(std::snprintf(e, sizeof e, "\\u%04x", unsigned(*p))));
            } else {
                Add(reinterpret_cast<const char*>(p), 1);
            }
        }
        Add("\"");
    }
    void Device(const DeviceFacts& d) {
        if (!d.Known) return Add("null");
        Add("{\"number1\":");
        Number(d.Number1);
        Add(",\"number2\":");
        Number(d.Number2);
        Add(",\"hardware_id\":");
        Number(d.HardwareId);
        Add(",\"bootloader_id\":");
        Number(d.BootloaderId);
        Add(",\"software_version\":");
        Number(d.SoftwareVersion);
        Add("}");
    }
    void Image(const ImageFacts& i) {
        if (!i.Chosen) return Add("null");
        char name[sizeof i.Name + 1];
        std::memcpy(name, i.Name, sizeof i.Name);
        name[sizeof i.Name] = '\0';
        char version[8];
        std::snprintf(version, sizeof version, "%02X.%02X", unsigned(i.Major), unsigned(i.Minor));
        Add("{\"name\":");
        String(name);
        Add(",\"version\":");
        String(version);
        Add("}");
    }
};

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

const char* OutcomeText(int outcome) {
    const ExitStatusEntry* e = OutcomeEntry(outcome);
    return e ? e->Words : "unknown result";
}

void FormatUtc(int64_t ms, char* out) {
    const time_t seconds = time_t(ms / 1000);
    tm t;
    gmtime_r(&seconds, &t);
    std::snprintf(out, UtcTextSize, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(ms % 1000));
}

size_t FormatRecordLine(const char* station, const AttemptFacts& f, char* out, size_t size) {
    if (size == 0) return 0;
    Out o{out, size, 0, false};
    out[0] = '\0';
    char serial[AdapterSerialSize + 1];
    std::memcpy(serial, f.AdapterSerial, AdapterSerialSize);
    serial[AdapterSerialSize] = '\0';
    char started[UtcTextSize], ended[UtcTextSize], seconds[24];
    FormatUtc(f.StartedMs, started);
    FormatUtc(f.EndedMs, ended);
    std::snprintf(seconds, sizeof seconds, "%u.%03u", f.DurationMs / 1000, f.DurationMs % 1000);

    o.Add("{\"station\":");
    o.String(station);
    o.Add(",\"adapter_serial\":");
    o.String(serial);
    o.Add(",\"started\":");
    o.String(started);
    o.Add(",\"ended\":");
    o.String(ended);
    o.Add(",\"device\":");
    o.Device(f.Device);
    o.Add(",\"image\":");
    o.Image(f.Image);
    o.Add(",\"bridged\":");
    if (!f.Bridged) {
        o.Add("null");
    } else {
        o.Add("{\"device\":");
        o.Device(f.BridgedDevice);
        o.Add(",\"image\":");
        o.Image(f.BridgedImage);
        o.Add(",\"outcome\":");
        o.Number(f.BridgedOutcome);
        o.Add("}");
    }
    o.Add(",\"outcome\":");
    o.Number(f.Outcome);
    o.Add(",\"outcome_text\":");
    o.String(OutcomeText(f.Outcome));
    o.Add(",\"retries\":");
    o.Number(f.Retries);
    o.Add(",\"seconds\":");
    o.Add(seconds);
    o.Add("}\n");
    if (o.Full) {
        out[0] = '\0';
        return 0;
    }
    return o.Used;
}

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
