// The status pane written as a log, for the single updater and for each
// station alike: every appended line once, in order; a replaced line only
// when its text changed (its turning spinner left out, so that the reconnect
// prompt is printed once per search), and of a burst of replaces read
// together only the one it ends with (the progress step passes several
// percentages at once). A message box's text as the lines of a block.
#pragma once
#include <string>
#include <vector>

struct PaneLog {
    std::string LastReplaced;     // the last replaced text printed since an append (its key)
    std::string PendingReplaced;  // the newest replaced text of the batch, not printed yet
    bool ReplacedPending = false;
};

// A write to the pane (text null for a clear): the texts to print now.
std::vector<std::string> LogPaneWrite(PaneLog& log, const char* text, bool replaced);
// The writes read together are handled: a replaced text among them, if due.
std::vector<std::string> LogEndOfBatch(PaneLog& log);

// A replaced text without its turning spinner.
std::string ReplacedKey(const std::string& text);

// A message box's text as the lines of its block: split at its line ends
// ("\r\n", or a lone "\r" or "\n"), empty lines kept, a trailing one dropped.
std::vector<std::string> MessageLines(const char* text);
