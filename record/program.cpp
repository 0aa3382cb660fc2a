// The program's version number, from the About text's first line.
#include "record/program.h"

#include <cstring>

#include "resources/resource.h"

const char* ProgramVersionNumber() {
    static const char* const Version = [] {
        const char* text = ABOUT_NAME_VERSION;
        const char* at = std::strstr(text, "Version ");
        return at ? at + std::strlen("Version ") : text;
    }();
    return Version;
}
