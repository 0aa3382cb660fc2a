// zepran-ship: forwards the attempt record's lines to PostgreSQL, each
// attempt exactly once. Parses the command line and hands over to the run.
#include <cstdio>
#include <string>

#include "record/program.h"
#include "ship/options.h"
#include "ship/shipper.h"

int main(int argc, char** argv) {
    ShipOptions options;
    std::string warning;
    if (const LineError e = ParseShipOptions(argc, argv, &options, &warning)) {
        std::fprintf(stderr, "zepran-ship: %s\n", e.Text().c_str());
        return ShipExitUsage;
    }
    if (!warning.empty()) std::fprintf(stderr, "zepran-ship: %s\n", warning.c_str());
    switch (options.Mode) {
    case ShipMode::Help:
        std::fputs(ShipHelpText(), stdout);
        break;
    case ShipMode::Version:
        std::printf("zepran-ship %s\n", ProgramVersionNumber());
        break;
    case ShipMode::InitDb:
        return RunInitDb(options);
    case ShipMode::Ship:
        return RunShipper(options);
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? ShipExitDone : ShipExitFiles;
}
