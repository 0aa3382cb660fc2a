// Record lines (docs/record.md, formats 1 and 2) into the report's attempts.
// Whatever holds the lines (a record file, a database that keeps each line
// whole) hands them over as texts with where they came from; the record's
// reader (recordread/line_reader.h) reads each, and this keeps what the
// figures need of a record, names each line that is not one, and takes a
// record it has already read (the same key, recordread/record_key.h) once.
#pragma once
#include <span>
#include <string_view>
#include <unordered_set>

#include "linebase/line_error.h"
#include "recordread/line_reader.h"
#include "recordread/record_key.h"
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

// One record line to an attempt; NotARecord, with the reader's why, when
// the line is not a record.
LineError ParseRecordLine(std::string_view text, Attempt& attempt);

class RecordReader {
public:
    explicit RecordReader(RecordSet& into) : Into(into) {}
    // Parses `texts` (on several threads when there are many) and appends
    // their attempts and not-records to the set, in the order given.
    void Read(std::span<const RecordText> texts);
    // Counts `source` as read, whether or not a line comes from it (an
    // empty file is a file read).
    void NoteSource(std::string_view source);

private:
    int SourceIndex(std::string_view source);
    RecordSet& Into;
    int LastIndex = 0;  // the source of the line before
    std::unordered_set<RecordKey, RecordKeyHash> Seen;
};
