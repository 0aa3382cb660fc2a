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

#include "report/attempts.h"

// One line as it was written, and where it was found.
struct RecordText {
    std::string_view Text;    // without its line end
    std::string_view Source;  // a file's name, or the database's
    long Line = 0;            // counted from 1
};

// One record line to an attempt; false, with why in a few words, when the
// line is not a record: not JSON, not an object, or a field the report
// needs missing or of the wrong type. Fields it does not know are passed over.
bool ParseRecordLine(std::string_view text, Attempt& attempt, std::string& why);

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
