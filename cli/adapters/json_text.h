// JSON texts for the adapter tools' --json output: a string escaped as the
// record escapes it (record/json_text.h), so that a serial number or a path
// from outside stays one recoverable JSON string.
#pragma once
#include <string>

// `text` as a JSON string, quotes included; "null" for a null text.
std::string JsonString(const char* text);
inline std::string JsonString(const std::string& text) { return JsonString(text.c_str()); }
