// The Windows program's command line: the options of a production line (the
// record, the adapter by serial number, the station's label, and with the
// record the job's texts: operator, lot, work order) and --help. Every other
// argument is ignored, as a file dropped on the icon is.
#pragma once
#include <cstddef>

struct WindowOptions {
    const char* RecordPath = nullptr;     // --record FILE
    const char* AdapterSerial = nullptr;  // --adapter-serial SERIAL
    const char* Label = nullptr;          // --label NAME
    // With --record: what every line says of the job (null for none).
    const char* Operator = nullptr;   // --operator NAME
    const char* Lot = nullptr;        // --lot NAME
    const char* WorkOrder = nullptr;  // --work-order NAME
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
