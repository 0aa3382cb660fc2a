// The About text: the same lines as the About dialog, the list entries in
// slot order, one per named slot.
#include "cli/about.h"

#include "control/about_entries.h"

std::string AboutText() {
    std::string text = std::string(ProgramNameAndVersion) + "\n" + ProgramSecondLine + "\n" +
                       "Firmware update:\n";
    char entry[AboutEntrySize];
    for (int n = 0; AboutEntry(n, entry); ++n) text += std::string("  ") + entry + "\n";
    return text;
}
