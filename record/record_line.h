// A line of the record, of any kind (docs/record.md): a JSON object made
// member by member into a fixed buffer, what every line says of its writer,
// and a kind's own formatter for the rest. Plain portable code, for the
// Linux station mode and the Windows program alike.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int RecordFormat = 3;
// A machine's name as the record takes it (longer ones are cut).
constexpr size_t MaxHostName = 255;
constexpr size_t RecordIdSize = 33;  // 32 hex digits and a NUL
// One line, its line end included: what the longest station name, escaped
// byte by byte, and every other field at its longest take, with room to spare.
constexpr size_t RecordLineSize = 32768;

// 16 random bytes as the record id's 32 hex digits.
void FormatRecordId(const uint8_t random[16], char out[RecordIdSize]);

// What a line says of its own: its identity, who wrote it, where, and the
// texts given on the command line (null for none).
struct RecordContext {
    const char* RecordId;  // 32 hex digits
    const char* Host;
    const char* Station;
    const char* Label;
    const char* ProgramName;
    const char* ProgramVersion;
    const char* ProgramBuild;
    const char* Catalogue;  // 64 hex digits
    const char* Operator;
    const char* Lot;
    const char* WorkOrder;
    // The format to write: 0 for RecordFormat; 2 for a line of the format
    // before kinds (no `kind`, no `simulated`), as the line tools' generators
    // make them for readers' tests.
    int Format = 0;
    bool Simulated = false;      // the line comes of --simulate
    const char* Kind = nullptr;  // set by FormatLine from the line's kind
};

// The line being made. Each addition checks for room; once one did not fit,
// Full stays set and nothing more is added.
struct LineText {
    char* Text;
    size_t Size, Used;
    bool Full;

    void Add(const char* s, size_t n);
    void Add(const char* s);
    void Number(long long v);
    // A JSON string (record/json_text.h: a path need not be UTF-8; each
    // byte stays recoverable).
    void String(const char* s);
    void StringOrNull(const char* s);
    // A text field of a struct that may lack its NUL (at most 79 bytes).
    void Field(const char* s, size_t size);
    // A JSON string of as much of `s` as leaves `reserve` bytes of the
    // buffer free, "..." at its end when it had to be cut: a text of the
    // program's own that must never keep its line from fitting.
    void StringWithin(const char* s, size_t reserve);
    // `"name":`, after a comma unless it is the object's first member.
    void Member(const char* name);
};

// What every line says of its writer, in the three groups that a kind's
// format places among its own members:
// "format", "kind" (from format 3), "record_id", "host", "station" (null
// for a line of no one station), "label";
void AddWriterHead(LineText& line, const RecordContext& writer);
// "program" (name, version, build), "catalogue";
void AddWriterProgram(LineText& line, const RecordContext& writer);
// "operator", "lot", "work_order", and "simulated": true for a line of
// --simulate (from format 3).
void AddWriterJob(LineText& line, const RecordContext& writer);

// A kind of line: what its lines are called in a problem ("the attempt does
// not fit a record line"), its formatter, which writes the object's members
// (the writer's groups among them) from the kind's own facts, and where its
// id comes from.
struct RecordLineKind {
    const char* Kind;  // its `kind`: "attempt", "event"
    const char* What;
    void (*Members)(LineText& line, const RecordContext& writer, const void* facts);
    // The id the facts were given when they began (an attempt's, drawn as it
    // found its device), or null when they have none; a kind without it gets
    // a fresh id for each line.
    const char* (*RecordIdOf)(const void* facts) = nullptr;
};

// The JSON line of `kind`, '\n' included, NUL-terminated; returns its
// length, or 0 (and an empty text) when it does not fit `size`.
size_t FormatLine(const RecordContext& writer, const RecordLineKind& kind, const void* facts, char* out,
                  size_t size);
