// The Windows program's command line: the three options of a production
// line (the record, the adapter by serial number, the station's label) and
// --help. Every other argument is ignored, as a file dropped on the icon is.
#pragma once
#include <cstddef>

struct WindowOptions {
    const char* RecordPath = nullptr;     // --record FILE
    const char* AdapterSerial = nullptr;  // --adapter-serial SERIAL
    const char* Label = nullptr;          // --label NAME
};

enum class OptionsVerdict {
    Run,    // run the window with these options (none given: as always)
    Help,   // show the help text and end
    Wrong,  // show the problem and end with status 2
};

// A serial number as the driver's list gives it: 1 to 15 characters.
constexpr size_t MaxAdapterSerial = 15;
// "zepran.exe: OPTION: REASON" fits this, the terminating NUL included.
constexpr size_t OptionProblemSize = 160;

// Reads argv[1..argc-1]. An option's value follows it as the next argument or
// after '=' (--label=bench-1); an argument after an option that starts with
// '-' is not taken as its value. Wrong: `problem` holds the message.
OptionsVerdict ReadWindowOptions(int argc, char** argv, WindowOptions* options,
                                 char problem[OptionProblemSize]);

// The text of the --help box.
extern const char* const WindowHelpText;
