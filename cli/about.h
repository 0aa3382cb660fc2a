// What the About dialog shows, as text: the name and version, the second
// line, and the firmware images built into the program.
#pragma once
#include <string>

#include "resources/resource.h"

constexpr const char* ProgramNameAndVersion = ABOUT_NAME_VERSION;
constexpr const char* ProgramSecondLine = ABOUT_SECOND_LINE;

std::string AboutText();
