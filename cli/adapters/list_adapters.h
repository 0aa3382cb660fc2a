// zepran --list: every FT232R adapter the kernel has, one line each: its
// port, its /dev/serial/by-id/ path, its serial number, and whether a program
// holds it.
#pragma once
#include <string>

// The lines, each ending in a line end; one saying so when there is none.
std::string AdapterListText();
// --list --json: one JSON object a line per adapter (none when there is
// none), with the fields "port", "by_id", "serial", "state" ("free",
// "in_use" or "no_device_node") and "pid" (the holder's, or null).
std::string AdapterListJson();
