// Where an output goes. "-" is standard output. A regular file, or a path
// where nothing is yet, is written whole or not at all: into a new file
// beside it, synced, then renamed over it, so that a full disk never leaves
// half a report where the last one was. Anything else (a symbolic link, a
// device, a FIFO, a folder) is refused and left as it is: a rename would
// put a file in its place.
#pragma once
#include <string>

#include "linebase/line_error.h"

// The path that names standard output.
constexpr char StandardOutput[] = "-";

// A Usage error, naming `option`, when `path` is no place an output may go.
LineError CheckOutputPath(const std::string& option, const std::string& path);

// Writes `text` to `path` (checked again first). A Usage error when the
// path is no place an output may go; a File error when the text could not
// be written whole (a full disk, standard output on /dev/full), and the
// file named `path` is then as it was.
LineError WriteOutput(const std::string& option, const std::string& path, const std::string& text);
