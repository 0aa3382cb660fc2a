// What the About dialog shows, as text: the name and version, the second
// line, and the firmware images built into the program.
#pragma once
#include <string>

constexpr const char* ProgramNameAndVersion = "ZEPRAN, Version 1.2";
constexpr const char* ProgramSecondLine = "Copyright (C) 2024";

std::string AboutText();
