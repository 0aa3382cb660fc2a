// Writing an output file whole or not at all: into a new file beside it,
// synced, then renamed over it, so that a full disk never leaves half a
// report where the last one was.
#pragma once
#include <string>

#include "linebase/line_error.h"

// A File error when the file could not be written; the file named `path`
// is then as it was.
LineError WriteWholeFile(const std::string& path, const std::string& text);
