// zepran: the command-line updater for Linux. Parses the command line and
// hands the run to its mode: the single updater, station mode (the
// supervisor, or a station's own process), the adapter check and list, or
// one of the texts.
#include "cli/about.h"
#include "cli/adapters/check_adapter.h"
#include "cli/adapters/list_adapters.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/run_failure.h"
#include "cli/station/station.h"
#include "cli/station/supervisor.h"
#include "cli/terminal/terminal.h"
#include "cli/terminal/writer.h"
#include "cli/updater/updater.h"
#include "platform/posix/standard_fds.h"

#include <cerrno>
#include <exception>

namespace {
// A finding of the adapter check, as one line of the log.
void WriteFinding(const char* line) { WriteOut(std::string(line) + "\n"); }

int Run(int argc, char** argv) {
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
                                    .All = run.All, .Json = run.Json, .PortPaths = run.PortPaths,
                                    .PortCount = run.PortCount};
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
}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: a closed stdout or stderr is output that
    // cannot be written, and /dev/null takes its number so that no file of
    // the program's does.
    const StandardFds standard = FillClosedStandardFds();
    if (!standard.Filled) {
        WriteErr(FailedCall("zepran: could not start: /dev/null", errno) + "\n");
        return ExitNoResources;
    }
    if (standard.OutputClosed || standard.ErrorClosed) MarkOutputFailed();
    KeepMemoryReserve();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        WriteErr("zepran: could not start: " + FailureText(e) + "\n");
        return ExitNoResources;
    }
}
