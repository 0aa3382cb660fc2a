// One line of a record file as the database takes it: the typed columns of
// one attempt, read by field name from a line of format 2 or 1
// (docs/record.md), as one row of COPY's text format; or why the line is no
// record and is kept aside instead.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "linebase/line_error.h"
#include "report/record_reader.h"

// A line longer than this is kept aside, cut to this length.
constexpr size_t MaxShippedLine = LongestRecordLine;

// The attempt table's columns that come from the line, in the order of the
// COPY row; the row then ends with the line's text, its byte offset in the
// file and its line number.
struct AttemptColumn {
    const char* Name;
    const char* Type;  // as the attempt table declares it
};
extern const int AttemptColumnCount;
const AttemptColumn& AttemptColumnAt(int i);

// Where a line was found.
struct LinePlace {
    int64_t Offset;  // of its first byte
    int64_t Number;  // from 1
};

// Appends the line's COPY row, '\n' included, to `row`; or, for a line that
// is no record line, says why (NotARecord, `row` unchanged). `line` comes
// without its line feed; a carriage return before it is dropped. A record
// line is what the report counts (ParseRecordLine, the one rule, and its
// why); each column is taken when its field is there and of its type, null
// otherwise. The key is the `record_id` (32 hex digits), or for a line
// without one the SHA-256 of its text.
LineError AppendAttemptRow(std::string_view line, LinePlace place, std::string* row);

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);
