// One update attempt, from the adapter to the final record.
#pragma once

// 0 finished, 1 repeat silently, any other value a failure code.
int RunUpdateAttempt();

constexpr int AdapterPollMs = 100;
constexpr int AdapterRenewMs = 5000;
constexpr int SearchWindows = 10;
constexpr int AfterBridgeBreakMs = 200;
