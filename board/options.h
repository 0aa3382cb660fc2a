// zepran-board's command line, its configuration file, its help text and
// its exit statuses.
#pragma once
#include <string>

#include "linebase/line_error.h"
#include "report/report_conf.h"

enum class BoardMode { Serve, Help, Version };

constexpr int BoardExitDone = 0;
constexpr int BoardExitListen = 1;  // the address cannot be listened on
constexpr int BoardExitUsage = 2;   // wrong arguments, or a configuration that cannot be read

constexpr char DefaultListen[] = "127.0.0.1:8470";

struct BoardOptions {
    BoardMode Mode = BoardMode::Serve;
    std::string Conninfo;  // --db, or db in the configuration (may hold a password: never shown)
    bool HaveDb = false;
    std::string ListenAddress = "127.0.0.1";
    int ListenPort = 8470;
    double TargetFpy = -1;  // --target-fpy, else report.conf's, percent; -1: none
    int PollMs = 5000;      // --poll: a read even without a notification
    int MaxStreams = 200;   // --max-streams
    std::string ConfigPath;
    // The report's settings, as zepran-report reads them: the shifts and the target.
    std::string ReportConfigPath = DefaultReportConf;
    ReportConf Report;
};

// Reads the arguments, a configuration file they name and report.conf into
// `options`; a Usage error when they are wrong.
LineError ParseBoardOptions(int argc, char** argv, BoardOptions* options);
// Reads `key = value` lines (db, listen, poll, max-streams; #
// starts a comment); a key the command line gave keeps its value there.
LineError ReadBoardConfig(const std::string& path, BoardOptions* options, const std::string& given);
const char* BoardHelpText();
