// Record files: each line of each file handed to the record reader with the
// file's name and the line's number, a few megabytes at a time.
#pragma once
#include <string>

#include "linebase/line_error.h"
#include "report/record_reader.h"

// Reads every line of the file at `path` into `reader`; a File error when
// the file cannot be opened or read.
LineError ReadRecordFile(const std::string& path, RecordReader& reader);
