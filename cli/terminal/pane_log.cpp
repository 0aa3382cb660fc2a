// The pane as a log, and a message box's lines.
#include "cli/terminal/pane_log.h"

#include <cstring>

namespace {
// Decides which pane texts a log gets. A replaced text is held in the PaneLog until an append or
// the end of the batch, and is given out only if its key differs from the last one.
constexpr char SpinnerChars[] = "/-\\|";

void FlushReplaced(PaneLog& log, std::vector<std::string>& out) {
    if (!log.ReplacedPending) return;
    log.ReplacedPending = false;
    const std::string key = ReplacedKey(log.PendingReplaced);
    if (key == log.LastReplaced) return;
    log.LastReplaced = key;
    out.push_back(log.PendingReplaced);
}
}  // namespace

std::string ReplacedKey(const std::string& text) {
    const size_t n = text.size();
    // "Wait (/)" gives the key "Wait". The '\0' test is needed because strchr also finds the
    // terminator.
    if (n >= 4 && text[n - 4] == ' ' && text[n - 3] == '(' && text[n - 1] == ')' &&
        std::strchr(SpinnerChars, text[n - 2]) && text[n - 2] != '\0')
        return text.substr(0, n - 4);
    return text;
}

std::vector<std::string> LogPaneWrite(PaneLog& log, const char* text, bool replaced) {
    std::vector<std::string> out;
    if (replaced) {
        log.PendingReplaced = text ? text : "";
        log.ReplacedPending = true;
        return out;
    }
    // The held text comes out before the append, to keep the order; clearing the key lets the same
    // text print again afterwards.
    FlushReplaced(log, out);
    log.LastReplaced.clear();
    if (text) out.emplace_back(text);
    return out;
}

std::vector<std::string> LogEndOfBatch(PaneLog& log) {
    std::vector<std::string> out;
    FlushReplaced(log, out);
    return out;
}

std::vector<std::string> MessageLines(const char* text) {
    std::vector<std::string> lines;
    const char* p = text;
    while (*p) {
        const size_t length = std::strcspn(p, "\r\n");
        lines.emplace_back(p, length);
        p += length;
        // "a\r\n\rb" gives "a", "" and "b".
        if (*p == '\r' && p[1] == '\n') p += 2;
        else if (*p) ++p;
    }
    return lines;
}
