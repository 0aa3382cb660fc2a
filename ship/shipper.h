// zepran-ship's runs: shipping the record files (long-running, or --once)
// and --init-db. Each returns the exit status.
#pragma once
#include "ship/options.h"

// How often the files are looked at while shipping runs: a line appended is
// in the database within about this long, plus its transaction.
constexpr int PollIntervalMs = 250;

int RunShipper(const ShipOptions& options);
int RunInitDb(const ShipOptions& options);
