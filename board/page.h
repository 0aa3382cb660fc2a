// The board's one page: markup, style and script in one text, nothing
// fetched from anywhere else; it listens to the stream and builds its text
// from each update with textContent only.
#pragma once
#include <cstddef>

extern const char BoardPage[];
extern const size_t BoardPageSize;
