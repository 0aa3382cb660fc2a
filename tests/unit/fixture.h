// The starting point of every behaviour test: the simulator on the virtual
// clock, the core's state as at program start, the simulated driver and host.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pane/status_pane.h"
#include "control/worker.h"
#include "driver/driver.h"
#include "host/host.h"
#include "outlet/attempt_events.h"
#include "sim/sim.h"
#include "control/core_state.h"

// Every write to the pane since the fixture started, in order: appended texts
// as they are, replaced ones behind "~", clears as "<clear>".
inline std::vector<std::string>& PaneLog() {
    static std::vector<std::string> log;
    return log;
}
inline void RecordPaneWrite(void*, const char* text, bool replaced) {
    if (!text) PaneLog().push_back("<clear>");
    else PaneLog().push_back(replaced ? "~" + std::string(text) : std::string(text));
}
// Only the appended texts and clears, in order.
inline std::vector<std::string> AppendedLines() {
    std::vector<std::string> out;
    for (const auto& s : PaneLog())
        if (s.empty() || s[0] != '~') out.push_back(s);
    return out;
}

struct SimFixture : ::testing::Test {
    void SetUp() override { StartSim(); }
    void TearDown() override {
        SetStatusPaneObserver(nullptr, nullptr);
        RemoveAllAttemptListeners();
        sim::Reset();
    }

    // Fresh simulator and core; the virtual clock at startMs.
    static void StartSim(uint64_t startMs = 1000) {
        sim::Reset(sim::Clock::Virtual, startMs);
        ResetCoreState();
        InstallHost(sim::VirtualHost(), sim::TheWorld());
        InstallDriver(sim::Backend(), sim::TheWorld());
        PaneLog().clear();
        SetStatusPaneObserver(RecordPaneWrite, nullptr);
    }

    // The pane's current line (where a replace writes).
    static std::string CurrentLine() {
        StatusPaneStore copy;
        SnapshotStatusPane(&copy);
        return copy.Lines[copy.LineCount];
    }

    // The pane's lines from the top down to the current line, empty lines kept.
    static std::vector<std::string> PaneLines() {
        StatusPaneStore copy;
        SnapshotStatusPane(&copy);
        std::vector<std::string> lines;
        const int last = copy.Scrolled ? StatusLineCount - 1 : copy.LineCount - 1;
        for (int i = 0; i <= last; ++i) lines.emplace_back(copy.Lines[i]);
        return lines;
    }
};
