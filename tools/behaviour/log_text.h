// The behaviour log's text: one line per thing the program did, built from
// plain pieces (words, numbers, quoted texts, bytes in hex) so that two builds
// that behave alike write the same bytes. Nothing in a line depends on where
// the program sits in memory: a driver handle is named for the order in which
// it first appeared (h1, h2, ...).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace behaviour {

// Where the lines go, each with its line feed; until set, nowhere.
using LogSink = void (*)(const char* text, size_t size);
void SetLogSink(LogSink sink);

class LogLine {
public:
    explicit LogLine(const char* head);
    LogLine& Word(const char* word);
    LogLine& Number(uint64_t value);
    LogLine& Signed(int64_t value);
    LogLine& Hex(uint64_t value, int digits);  // 0x and `digits` upper-case digits
    LogLine& Quoted(const char* text);         // null shows as null
    LogLine& QuotedField(const char* text, size_t size);  // a fixed field, up to its first NUL
    LogLine& Bytes(const void* bytes, size_t count);      // ": 35 3A F0"
    LogLine& Handle(const void* handle);
    LogLine& At();                             // "@ <virtual ms>.<us>"
    ~LogLine();                                // writes the line

    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

private:
    std::string Text;
};

// Called before every line is written: lets the host log what it can only
// learn by looking (the exit request of a table entry it does not wrap).
void SetBeforeEachLine(void (*hook)());

}  // namespace behaviour
