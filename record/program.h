// What the program that writes a record is: its name, its version (as
// --version prints it) and its build id (the commit it was built from, or
// "unknown"), for a record line's "program" field.
#pragma once

extern const char* const ProgramBuild;  // generated at build time
// "1.2": the version of the About text.
const char* ProgramVersionNumber();
