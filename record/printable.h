// A text from outside (a record's field, a path, a reason, an argument) as it
// may be shown on a terminal.
#pragma once

#include <string>
#include <string_view>

// Control bytes, bytes outside ASCII and the backslash as \xNN, so that such
// a text cannot steer the terminal it is shown on.
std::string Printable(std::string_view text);
