// The attempt record's file on Windows: open, lock, cut back, append, flush.
#include "platform/windows/record_file.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {
// One WriteFile with both offsets all ones: the write goes to the file's
// end, an append.
bool SystemAppendBytes(void* file, const char* data, uint32_t size, uint32_t* written, uint32_t* error) {
    OVERLAPPED atEnd = {};
    atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD n = 0;
    const BOOL wrote = WriteFile(static_cast<HANDLE>(file), data, size, &n, &atEnd);
    *written = n;
    if (wrote && n == size) return true;
    *error = wrote ? ERROR_DISK_FULL : GetLastError();  // a short write: the disk took no more
    return false;
}

bool SystemFlush(void* file, uint32_t* error) {
    if (FlushFileBuffers(static_cast<HANDLE>(file))) return true;
    *error = GetLastError();
    return false;
}

const RecordFileCalls SystemCalls = {
    .AppendBytes = SystemAppendBytes,
    .Flush = SystemFlush,
};
const RecordFileCalls* Calls = &SystemCalls;

// Writers lock this one byte, far past the end of any record, rather than
// the lines themselves: Windows keeps others from reading a locked range,
// and a reader (a copy for the database) must never be kept from the lines.
constexpr DWORD LockOffsetHigh = 0x40000000;  // 2^62

// A line of a record begins so; a torn last line is cut back only then.
constexpr char RecordLineStart = '{';

void SetReason(char reason[RecordReasonSize], const char* text) {
    std::snprintf(reason, RecordReasonSize, "%s", text);
}

struct LockedFile {
    HANDLE File = INVALID_HANDLE_VALUE;
    OVERLAPPED Lock = {};
};

// Opens the file (creating it when missing) and waits for its lock.
bool OpenLocked(const char* path, LockedFile* f, char reason[RecordReasonSize]) {
    f->File = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f->File == INVALID_HANDLE_VALUE) {
        SystemReason(GetLastError(), reason);
        return false;
    }
    // A device name (NUL, COM1, CON) opens too, but keeps no line.
    if (GetFileType(f->File) != FILE_TYPE_DISK) {
        CloseHandle(f->File);
        SetReason(reason, "it is not a file");
        return false;
    }
    f->Lock = {};
    f->Lock.OffsetHigh = LockOffsetHigh;
    if (!LockFileEx(f->File, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &f->Lock)) {
        SystemReason(GetLastError(), reason);
        CloseHandle(f->File);
        return false;
    }
    return true;
}

void CloseLocked(LockedFile* f) {
    UnlockFileEx(f->File, 0, 1, 0, &f->Lock);
    CloseHandle(f->File);
}

OVERLAPPED At(uint64_t offset) {
    OVERLAPPED o = {};
    o.Offset = DWORD(offset);
    o.OffsetHigh = DWORD(offset >> 32);
    return o;
}

bool ReadAt(HANDLE file, uint64_t offset, char* buffer, DWORD size) {
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    return ReadFile(file, buffer, size, &got, &at) && got == size;
}

bool CutTo(HANDLE file, uint64_t size) {
    LARGE_INTEGER to;
    to.QuadPart = LONGLONG(size);
    uint32_t error = 0;
    if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return false;
    if (Calls->Flush(file, &error)) return true;
    SetLastError(error);
    return false;
}

// Where the last whole line ends: after the last line feed, or 0.
bool LastLineEnd(HANDLE file, uint64_t size, uint64_t* end) {
    char buffer[512];
    uint64_t to = size;
    while (to > 0) {
        const uint64_t from = to > sizeof buffer ? to - sizeof buffer : 0;
        if (!ReadAt(file, from, buffer, DWORD(to - from))) return false;
        for (uint64_t i = to - from; i > 0; --i) {
            if (buffer[i - 1] == '\n') {
                *end = from + i;
                return true;
            }
        }
        to = from;
    }
    *end = 0;
    return true;
}

// The file's size after a torn last line, if any, was cut back.
bool CutTornTail(HANDLE file, uint64_t* size, char reason[RecordReasonSize]) {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file, &length)) {
        SystemReason(GetLastError(), reason);
        return false;
    }
    *size = uint64_t(length.QuadPart);
    uint64_t end = 0;
    if (*size == 0) return true;
    if (!LastLineEnd(file, *size, &end)) {
        SystemReason(GetLastError(), reason);
        return false;
    }
    if (end == *size) return true;
    char first = 0;
    if (!ReadAt(file, end, &first, 1)) {
        SystemReason(GetLastError(), reason);
        return false;
    }
    if (first != RecordLineStart) {
        SetReason(reason, "it ends in a line that is not a record's");
        return false;
    }
    if (!CutTo(file, end)) {
        SystemReason(GetLastError(), reason);
        return false;
    }
    *size = end;
    return true;
}
}  // namespace

void SetRecordFileCalls(const RecordFileCalls* calls) { Calls = calls ? calls : &SystemCalls; }

const RecordFileCalls* SystemRecordFileCalls() { return &SystemCalls; }

void SystemReason(uint32_t error, char reason[RecordReasonSize]) {
    constexpr DWORD Flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // The program speaks English; another language only where the system has no English text.
    DWORD n = FormatMessageA(Flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reason,
                             RecordReasonSize, nullptr);
    if (n == 0) n = FormatMessageA(Flags, nullptr, error, 0, reason, RecordReasonSize, nullptr);
    if (n >= RecordReasonSize) n = RecordReasonSize - 1;
    while (n > 0 && (reason[n - 1] == '\r' || reason[n - 1] == '\n' || reason[n - 1] == ' ' ||
                     reason[n - 1] == '.'))
        --n;
    reason[n] = '\0';
    if (n == 0) std::snprintf(reason, RecordReasonSize, "system error %lu", static_cast<unsigned long>(error));
}

bool PrepareRecordFile(const char* path, char reason[RecordReasonSize]) {
    LockedFile f;
    if (!OpenLocked(path, &f, reason)) return false;
    uint64_t size = 0;
    const bool ok = CutTornTail(f.File, &size, reason);
    CloseLocked(&f);
    return ok;
}

bool AppendRecordFileLine(const char* path, const char* line, size_t length,
                          char reason[RecordReasonSize]) {
    LockedFile f;
    if (!OpenLocked(path, &f, reason)) return false;
    uint64_t end = 0;
    if (!CutTornTail(f.File, &end, reason)) {
        CloseLocked(&f);
        return false;
    }
    uint32_t written = 0, error = 0;
    if (!Calls->AppendBytes(f.File, line, uint32_t(length), &written, &error)) {
        if (written > 0) CutTo(f.File, end);  // never half a line: all of it goes again, or none
        SystemReason(error, reason);
        CloseLocked(&f);
        return false;
    }
    if (!Calls->Flush(f.File, &error)) {
        SystemReason(error, reason);
        CloseLocked(&f);
        return false;
    }
    CloseLocked(&f);
    return true;
}
