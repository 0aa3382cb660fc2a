// Reading record lines (docs/record.md, formats 1 and 2) into attempts.
// Whatever holds the lines (a record file, a database that keeps each line
// whole) hands them over as texts with where they came from; the reader
// parses them, names each line that is not a record, and takes a record it
// has already read (the same record_id, or for format 1 the same text) once.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "linebase/line_error.h"
#include "report/attempts.h"

// One line as it was written, and where it was found.
struct RecordText {
    std::string_view Text;    // without its line end (a carriage return before it is dropped)
    std::string_view Source;  // a file's name, or the database's
    long Line = 0;            // counted from 1
    // Not empty: the line's holder found it to be no record, for this
    // reason (a database that kept it aside); the reader names it so.
    std::string_view Aside;
};

// The text a line is taken as: without a carriage return at its end.
std::string_view LineText(std::string_view line);

// A line longer than this is no record (the updater's lines are at most
// RecordLineSize); a holder may keep only the start of a longer one.
constexpr size_t LongestRecordLine = 1 << 20;
// Why a line longer than LongestRecordLine is no record.
const char* LongLineWhy();

// One record line to an attempt; NotARecord, with why in a few words, when
// the line is not a record: empty, longer than LongestRecordLine, not JSON,
// nested deeper than 32 levels, holding a NUL character (\u0000) in a text,
// not an object, or a field the report needs missing or of the wrong type.
// Fields it does not know are passed over. This is the one rule of what a
// record line is: zepran-ship ships what it takes and keeps aside what it
// refuses, with the same why.
LineError ParseRecordLine(std::string_view text, Attempt& attempt);

// What tells two lines of one record apart from two records.
using RecordKey = std::array<uint8_t, 33>;
struct RecordKeyHash {
    size_t operator()(const RecordKey& k) const;
};

class RecordReader {
public:
    explicit RecordReader(RecordSet& into) : Into(into) {}
    // Parses `texts` (on several threads when there are many) and appends
    // their attempts and not-records to the set, in the order given.
    void Read(std::span<const RecordText> texts);

private:
    int SourceIndex(std::string_view source);
    RecordSet& Into;
    int LastIndex = 0;  // the source of the line before
    std::unordered_set<RecordKey, RecordKeyHash> Seen;
};
