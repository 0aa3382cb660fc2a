// The exit-status table. New statuses are added as rows; a status once given
// keeps its meaning, since scripts rely on it.
#include "cli/exit_status.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

const ExitStatusEntry ExitStatusTable[] = {
    {"finished",
     "the update finished (`--once`; in station mode: every station's update), or no further "
     "update was wanted; with `--check-adapter`: the adapter was opened and set up and the line "
     "proved itself (an echo came back, or a device answered)",
     ExitFinished},
    {"output failed",
     "the program's own output or record could not be written (`--about`, `--help`, `--version` "
     "included); in station mode also: the program could not start its stations",
     ExitOutputFailed},
    {"wrong arguments", "wrong arguments, as most command-line tools do", ExitUsage},
    {"attempt result 2", "with `--once`: the device did not acknowledge the final record",
     ExitFinalRecordUnacknowledged},
    {"port refused",
     "with `--once` or `--check-adapter`: the port can never serve as the adapter (not a "
     "terminal, permission denied, in use by another program, path too long)",
     ExitPortRefused},
    {"line silent",
     "with `--check-adapter`: the adapter works but nothing came back (no echo and no device: "
     "check the cable and the device), or a line setting could not be made",
     ExitLineSilent},
    {"no adapter", "with `--check-adapter`: no adapter found", ExitNoAdapter},
    {"attempt result 7", "with `--once`: the device's identity could not be read", 7},
    {"attempt result 121", "with `--once`: the catalogue has no firmware for the device", 121},
    {"attempt result 122", "with `--once`: the device is up to date", 122},
    {"attempt result 201", "with `--once`: a record of the firmware was not accepted", 201},
    {"SIGHUP", "interrupted by a hang-up (SIGHUP); the adapter is closed and the terminal restored",
     128 + SIGHUP},
    {"SIGINT", "interrupted by Ctrl-C (SIGINT); the adapter is closed and the terminal restored",
     128 + SIGINT},
    {"SIGTERM", "interrupted by SIGTERM; the adapter is closed and the terminal restored",
     128 + SIGTERM},
};
const int ExitStatusCount = int(sizeof ExitStatusTable / sizeof ExitStatusTable[0]);

int ExitStatusOfAttempt(int result) {
    if (result == 2) return ExitFinalRecordUnacknowledged;  // 2 is taken by wrong arguments
    return result;
}

int ExitStatusOfSignal(int sig) { return 128 + sig; }

const char* ExitStatusHelp() {
    static std::string text;
    if (!text.empty()) return text.c_str();
    constexpr size_t Indent = 7, Width = 79;
    for (int i = 0; i < ExitStatusCount; ++i) {
        char status[16];
        std::snprintf(status, sizeof status, "  %-4d ", ExitStatusTable[i].Status);
        std::string line = status;
        // Backticks mark names in the README; the help shows them plain.
        std::string words;
        for (const char* p = ExitStatusTable[i].Meaning; *p; ++p)
            if (*p != '`') words += *p;
        size_t at = 0;
        while (at < words.size()) {
            size_t end = words.find(' ', at);
            if (end == std::string::npos) end = words.size();
            const std::string word = words.substr(at, end - at);
            if (line.size() > Indent && line.size() + 1 + word.size() > Width) {
                text += line + "\n";
                line = std::string(Indent, ' ');
            } else if (line.size() > Indent) {
                line += ' ';
            }
            line += word;
            at = end + 1;
        }
        text += line + "\n";
    }
    return text.c_str();
}
