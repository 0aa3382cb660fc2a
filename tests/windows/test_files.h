// The Windows tests' files: a fresh path in the temporary folder, a file's
// bytes, and a write that a full disk stops halfway.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

// A path of this process's own in the temporary folder, with nothing there.
inline std::string TempPath(const char* prefix, const char* name) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    const std::string path = std::string(folder) + prefix + std::to_string(GetCurrentProcessId()) + name;
    DeleteFileA(path.c_str());
    return path;
}

// The file's bytes, or "(none)" when it cannot be opened.
inline std::string Contents(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "(none)";
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// What a full disk does to a line: part of it is written, then no more.
inline bool WriteHalfThenFull(void* file, const char* data, uint32_t size, uint32_t* written, uint32_t* error) {
    OVERLAPPED atEnd = {};
    atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD part = 0;
    WriteFile(static_cast<HANDLE>(file), data, size / 2, &part, &atEnd);
    *written = part;
    *error = ERROR_DISK_FULL;
    return false;
}
