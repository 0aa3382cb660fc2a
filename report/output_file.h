// Writing an output file whole or not at all: into a new file beside it,
// synced, then renamed over it, so that a full disk never leaves half a
// report where the last one was.
#pragma once
#include <string>

// False, with a one-line message in `error`, when the file could not be
// written; the file named `path` is then as it was.
bool WriteWholeFile(const std::string& path, const std::string& text, std::string& error);
