// One line of a record file as the database takes it: the typed columns of
// one attempt or one station mode event, from the record's reader
// (recordread/line_reader.h), as one row of COPY's text format; or why the
// line is no record and is kept aside instead.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "linebase/line_error.h"
#include "recordread/line_reader.h"
#include "recordread/record_key.h"

// A line longer than this is kept aside, cut to this length.
constexpr size_t MaxShippedLine = LongestRecordLine;

// The tables a record line's row goes to: an attempt's, or a station
// mode event's.
enum class RowTable : uint8_t { Attempt, Event };
constexpr int RowTableCount = 2;

// A table's columns that come from the line, in the order of the COPY row;
// the row then ends with the line's text, the shipper, the file's path, the
// line's byte offset in the file and its line number: every column of the
// table but the time it was shipped.
struct AttemptColumn {
    const char* Name;
    const char* Type;  // as the table declares it
};
extern const int AttemptColumnCount;
const AttemptColumn& AttemptColumnAt(int i);
int ColumnCountOf(RowTable t);
const AttemptColumn& ColumnAt(RowTable t, int i);
// The row's columns by name, in its order, comma-separated.
const std::string& RowColumnList(RowTable t = RowTable::Attempt);
// The table that holds the rows, and the session's temporary table for
// rows that may be in it already.
const char* TableOf(RowTable t);
const char* IncomingOf(RowTable t);

// Where a line was found.
struct LinePlace {
    int64_t Offset;  // of its first byte
    int64_t Number;  // from 1
};

// The row's text of what every line of one file shares: the shipper's name
// and the file's path, each as COPY takes it.
std::string CopyOrigin(std::string_view shipper, std::string_view path);

// Appends the line's COPY row, '\n' included, to the rows of its table
// (`rows[t]`, its table `t` in `table`); or, for a line that is no record or
// of a kind the reader does not know, says why (NotARecord, the reader's
// why; `rows` unchanged). `line` comes without its line feed; a carriage
// return before it is dropped. Each column holds the reader's value of its
// field, null where the line has none; the key is the record's
// (recordread/record_key.h); `origin` is the file's CopyOrigin.
LineError AppendRecordRow(std::string_view line, LinePlace place, std::string_view origin,
                          std::string rows[RowTableCount], RowTable* table);
// As AppendRecordRow, for an attempt only: an event is NotARecord too.
LineError AppendAttemptRow(std::string_view line, LinePlace place, std::string_view origin, std::string* row);

// Appends `value` as COPY's text format takes it: backslash, tab, line feed
// and carriage return escaped, everything else as it is.
void AppendCopyValue(std::string& row, std::string_view value);
