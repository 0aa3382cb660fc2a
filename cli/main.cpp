// zepran: the command-line updater for Linux. Parses the command line and
// hands the run to its mode: the single updater, station mode (the
// supervisor, or a station's own process), the adapter check and list, or
// one of the texts.
#include "cli/about.h"
#include "cli/adapters/check_adapter.h"
#include "cli/adapters/list_adapters.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/station/station.h"
#include "cli/station/supervisor.h"
#include "cli/terminal/terminal.h"
#include "cli/terminal/writer.h"
#include "cli/updater/updater.h"

namespace {
// A finding of the adapter check, as one line of the log.
void WriteFinding(const char* line) { WriteOut(std::string(line) + "\n"); }
}  // namespace

int main(int argc, char** argv) {
    Options run;
    char error[512];
    if (!ParseOptions(argc, argv, &run, error, sizeof error)) {
        WriteErr(std::string(error) + "\n");
        return ExitUsage;
    }
    switch (run.Mode) {
    case RunMode::Help:
        WriteOut(HelpText());
        break;
    case RunMode::Version:
        WriteOut(std::string(ProgramNameAndVersion) + "\n");
        break;
    case RunMode::About:
        WriteOut(AboutText());
        break;
    case RunMode::CheckAdapter: {
        const AdapterCheck check = {.PortPath = run.PortPath, .Simulate = run.Simulate, .Scenario = run.Scenario,
                                    .All = run.All, .Json = run.Json};
        const int status = CheckAdapter(check, WriteFinding);
        return StdoutWriteFailed() ? ExitOutputFailed : status;
    }
    case RunMode::List:
        WriteOut(run.Json ? AdapterListJson() : AdapterListText());
        break;
    case RunMode::Update:
        if (run.StationRole) return RunStation(run);
        if (StationMode(run)) {
            if (!CheckStationArguments(run, error, sizeof error)) {
                WriteErr(std::string(error) + "\n");
                return ExitUsage;
            }
            return RunSupervisor(run);
        }
        RunUpdater(run);
    }
    return StdoutWriteFailed() ? ExitOutputFailed : ExitFinished;
}
