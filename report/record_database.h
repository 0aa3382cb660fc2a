// The record lines zepran-ship keeps in the line's PostgreSQL database
// (docs/fleet.md), handed to the record reader as a file's lines are: each
// row's line exactly as it was written, with the file and the line it was
// shipped from, and each line the shipper kept aside, as no record, with
// its reason. What was read is counted as over the files: the files
// shipped, their lines, and the lines the shipper passed over as records
// the table had already (duplicate lines).
#pragma once
#include <string>

#include "linebase/line_error.h"
#include "report/record_reader.h"

// Reads every line the database holds into `reader` (which fills `set`), in
// one snapshot, in the order of the machine that shipped it, the file's
// path and the line's number. An error (the connection shown without its
// password) when the database cannot be reached or read, or holds no
// schema of this program's.
LineError ReadRecordDatabase(const std::string& conninfo, RecordSet& set, RecordReader& reader);
