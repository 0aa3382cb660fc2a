// Reading the Windows program's command line.
#include "app/window_options.h"

#include <cstdio>
#include <cstring>

#include "record/attempt_record.h"

const char* const WindowHelpText =
    "zepran.exe [--record FILE [--operator NAME] [--lot NAME] [--work-order NAME]]\r\n"
    "    [--adapter-serial SERIAL] [--label NAME]\r\n"
    "\r\n"
    "--record FILE\r\n"
    "Append one line for each update attempt that found a device to FILE. Several windows may "
    "share one file.\r\n"
    "\r\n"
    "--adapter-serial SERIAL\r\n"
    "Open only the adapter with this USB serial number: one window per adapter.\r\n"
    "\r\n"
    "--label NAME\r\n"
    "Name the station in the record (at most 64 printable ASCII characters).\r\n"
    "\r\n"
    "--operator NAME, --lot NAME, --work-order NAME\r\n"
    "With --record: who works the line, the lot and the work order, in every line of the "
    "record (each at most 64 printable ASCII characters).\r\n"
    "\r\n"
    "--help\r\n"
    "Show this text.\r\n"
    "\r\n"
    "Without options the device on the first FT232R adapter is updated, as always. Any other "
    "argument is ignored.";

static_assert(MaxAdapterSerial + 1 == AdapterSerialSize, "the record keeps a whole serial number");
static_assert(MaxOutsideText == 64, "the texts say 64");

namespace {
enum class Option { Record, AdapterSerial, Label, Operator, Lot, WorkOrder, Help };

struct Known {
    const char* Name;
    Option Which;
    const char* ValueName;  // null: takes no value
};
constexpr Known Options[] = {
    {"--record", Option::Record, "FILE"},
    {"--adapter-serial", Option::AdapterSerial, "SERIAL"},
    {"--label", Option::Label, "NAME"},
    {"--operator", Option::Operator, "NAME"},
    {"--lot", Option::Lot, "NAME"},
    {"--work-order", Option::WorkOrder, "NAME"},
    {"--help", Option::Help, nullptr},
};
constexpr int KnownCount = int(sizeof Options / sizeof Options[0]);

// The job's texts: the record's, with no use without one.
bool IsJobText(Option o) { return o == Option::Operator || o == Option::Lot || o == Option::WorkOrder; }

// Accepts 0x20 to 0x7E, so a space passes while control bytes and bytes from 0x7F up do not.
bool IsSerialValid(const char* serial) {
    const size_t n = std::strlen(serial);
    if (n == 0 || n > MaxAdapterSerial) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(serial); *p; ++p)
        if (*p < 0x20 || *p >= 0x7F) return false;
    return true;
}

// Returns the verdict so that a caller can fill in the message and leave in one statement; a
// longer message would be cut to the buffer.
OptionsVerdict Wrong(char* problem, const char* option, const char* reason) {
    std::snprintf(problem, OptionProblemSize, "zepran.exe: %s: %s", option, reason);
    return OptionsVerdict::Wrong;
}
}  // namespace

OptionsVerdict ReadWindowOptions(int argc, char** argv, WindowOptions* options,
                                 char problem[OptionProblemSize]) {
    WindowOptions o;
    bool help = false;
    bool seen[KnownCount] = {};
    for (int i = 1; i < argc; ++i) {
        const char* text = argv[i];
        const char* equals = std::strchr(text, '=');
        const size_t nameLength = equals ? size_t(equals - text) : std::strlen(text);
        int k = 0;
        while (k < KnownCount && !(std::strlen(Options[k].Name) == nameLength &&
                                   std::strncmp(Options[k].Name, text, nameLength) == 0))
            ++k;
        if (k == KnownCount) continue;  // not ours: ignored, as every argument was before
        const Known& known = Options[k];
        if (seen[k]) return Wrong(problem, known.Name, "given twice");
        seen[k] = true;

        const char* value = nullptr;
        if (!known.ValueName) {
            if (equals) return Wrong(problem, known.Name, "takes no value");
        } else if (equals) {
            value = equals + 1;
        } else if (i + 1 < argc && argv[i + 1][0] != '-') {
            value = argv[++i];
        }
        if (known.ValueName && (!value || !*value)) {
            char reason[32];
            std::snprintf(reason, sizeof reason, "needs a %s", known.ValueName);
            return Wrong(problem, known.Name, reason);
        }

        switch (known.Which) {
        case Option::Record:
            o.RecordPath = value;
            break;
        case Option::AdapterSerial:
            if (!IsSerialValid(value))
                return Wrong(problem, known.Name, "a serial number is 1 to 15 printable ASCII characters");
            o.AdapterSerial = value;
            break;
        case Option::Label:
            if (!IsOutsideTextValid(value))
                return Wrong(problem, known.Name, "a label is at most 64 printable ASCII characters");
            o.Label = value;
            break;
        case Option::Operator:
        case Option::Lot:
        case Option::WorkOrder:
            if (!IsOutsideTextValid(value))
                return Wrong(problem, known.Name, "a NAME is at most 64 printable ASCII characters");
            *(known.Which == Option::Operator ? &o.Operator : known.Which == Option::Lot ? &o.Lot : &o.WorkOrder) =
                value;
            break;
        case Option::Help:
            help = true;
            break;
        }
    }
    for (int k = 0; k < KnownCount; ++k)
        if (seen[k] && IsJobText(Options[k].Which) && !o.RecordPath) return Wrong(problem, Options[k].Name, "needs --record");
    *options = o;
    return help ? OptionsVerdict::Help : OptionsVerdict::Run;
}
