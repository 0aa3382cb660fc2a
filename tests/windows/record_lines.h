// The record's lines as the UI driver reads them back: each line one JSON
// object, its fields by name (a nested one as "program.name"), texts
// unescaped, numbers and null as they are written.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace ui {

using RecordFields = std::map<std::string, std::string>;

// False when the line is not one whole JSON object (nothing may follow it).
bool ParseRecordLine(const std::string& line, RecordFields* fields);

// The file's lines without their line feeds; `whole` false when the last one
// has none.
std::vector<std::string> FileLines(const std::string& text, bool* whole);

}  // namespace ui
