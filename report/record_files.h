// Record files: each line of each file handed to the record reader with the
// file's name and the line's number, a few megabytes at a time, so that
// memory stays bounded whatever the file holds (a line of gigabytes is
// named as no record and passed over to its line feed).
#pragma once
#include <string>
#include <vector>

#include "linebase/line_error.h"
#include "report/record_reader.h"

// Reads every line of the file at `path` into `reader`; a File error when
// it cannot be opened or read. A regular file is read to its end, and so is
// a pipe or a FIFO (a FIFO that no program writes into reads as empty);
// anything else (a folder, a device) is refused without being opened.
LineError ReadRecordFile(const std::string& path, RecordReader& reader);

// A record file as above, or a folder: its *.jsonl files in the order of
// their names (a symbolic link or anything but a regular file inside it is
// passed over and added to `passedOver`, as zepran-ship does; the folder
// itself may be a link).
LineError ReadRecordPath(const std::string& path, RecordReader& reader, std::vector<std::string>& passedOver);
