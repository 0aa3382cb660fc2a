// Record files: each line of each file handed to the record reader with the
// file's name and the line's number, a few megabytes at a time.
#pragma once
#include <string>

#include "report/record_reader.h"

// Reads every line of the file at `path` into `reader`. False, with a
// one-line message in `error`, when the file cannot be opened or read.
bool ReadRecordFile(const std::string& path, RecordReader& reader, std::string& error);
