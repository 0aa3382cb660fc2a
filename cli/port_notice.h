// What the program says of a port named with --port that is not there or can
// never serve, alike in the single updater and in a station: the pane's
// lines ("Port PATH: REASON", the hint for a permission) and the line on
// stderr. The path is shown whole, its control bytes as \xNN.
#pragma once
#include <string>
#include <vector>

#include "platform/linux/tty_backend.h"

// The pane lines for the notice; `path` is the path as named (the notice's
// own copy is cut to PATH_MAX).
std::vector<std::string> PortNoticeLines(const TtyPortRefusal& notice, const char* path);
// The line for stderr ("zepran: port PATH: REASON"), newline included;
// empty for a port that is only waited for.
std::string PortNoticeMessage(const TtyPortRefusal& notice, const char* path);

// Appends the notice's lines to the pane and gives the line for stderr
// (empty for a port that is only waited for), with the path as it was named,
// whole.
std::string AppendPortNotice(const TtyPortRefusal& notice);

// Thrown out of a sleep with --once when the port can never serve.
struct PortRefusedStop {};
// Throws PortRefusedStop once the tty backend found the port unable to serve.
void StopIfPortRefused(const TtyBackendState* tty);
