// zepran-ship's command line, its configuration file, its help text and
// its exit statuses.
#pragma once
#include <string>
#include <vector>

#include "linebase/line_error.h"

enum class ShipMode { Ship, InitDb, Help, Version };

// The exit statuses (the help text and the manual list them).
constexpr int ShipExitDone = 0;
constexpr int ShipExitFiles = 1;     // a record file cannot be read (--once), or the output cannot be written
constexpr int ShipExitUsage = 2;     // wrong arguments, or a configuration that cannot be read
constexpr int ShipExitDatabase = 3;  // the database cannot be reached, or refused the rows
constexpr int ShipExitSchema = 4;    // the database's schema is missing, older or newer

struct ShipOptions {
    ShipMode Mode = ShipMode::Ship;
    std::string Conninfo;  // --db, or db in the configuration
    bool HaveDb = false;
    std::vector<std::string> Sources;  // --record, and record in the configuration
    bool Once = false;
    std::string ConfigPath;
};

// Reads the arguments (and a configuration file they name) into `options`;
// a Usage error when they are wrong. `warning` gets a line worth saying (a
// configuration file holding a password that every user can read).
LineError ParseShipOptions(int argc, char** argv, ShipOptions* options, std::string* warning);
// Reads `key = value` lines (db, record; # starts a comment) into `options`:
// a db there counts unless the command line gave one, records add.
LineError ReadShipConfig(const std::string& path, ShipOptions* options, bool dbGiven, std::string* warning);
const char* ShipHelpText();
