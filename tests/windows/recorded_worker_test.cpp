// The Windows program's worker with a record, on the simulator's virtual
// clock: the line of a finished update, and a line that cannot be written
// (a full disk), which ends the worker with the box, the Exit command and
// status 1, the adapter closed and no "Update done o.k.".
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/window_record.h"
#include "link/adapter.h"
#include "platform/windows/record_file.h"
#include "tests/unit/fixture.h"
#include "tests/unit/update_helpers.h"
#include "tests/windows/test_files.h"
#include "link/link_state.h"

namespace {

std::string TempRecord() { return TempPath("zepran-worker-test-", ".jsonl"); }

// Reports none of the bytes as written and leaves the file alone, so a test can expect the record
// to stay empty rather than end in part of a line.
bool DiskFull(void*, const char*, uint32_t, uint32_t* written, uint32_t* error) {
    *written = 0;
    *error = ERROR_DISK_FULL;
    return false;
}

// gtest builds a new fixture for each test, so Path, Options and Record start afresh and one
// test's job texts do not reach the next.
struct RecordedWorkerTest : SimFixture {
    std::string Path = TempRecord();
    WindowOptions Options;
    WindowRecord Record;

    void SetUp() override {
        SimFixture::SetUp();
        WatchPane();
        // 1,800,000 ms on the simulator's clock, counted from its present time and not waited for
        // in real time.
        sim::SetTimeLimit(sim::NowMs() + 30 * 60 * 1000);
        sim::PlugDevice(OutdatedDeviceForSlot(0));
        // Plays the operator: the device goes 3000 ms after the request appears. Nothing else in
        // this fixture unplugs it.
        WhenShown("Disconnect device please.", [] { sim::At(sim::NowMs() + 3000, [] { sim::UnplugDevices(); }); });
        // Options keeps a pointer into Path, so Path must not be changed or reassigned while the
        // record is in use.
        Options.RecordPath = Path.c_str();
        Options.Label = "bench-1";
    }
    void TearDown() override {
        // Also runs when an ASSERT leaves a test early. The calls a test installs live on its
        // stack, so they must not stay in place for the next one.
        SetRecordFileCalls(nullptr);
        SimFixture::TearDown();
    }
    // Counts whole lines equal to the text, so 1 also rules out a repeat and 0 proves the line was
    // not shown.
    static size_t Shown(const std::string& text) {
        const auto lines = AppendedLines();
        return size_t(std::count(lines.begin(), lines.end(), text));
    }
};

TEST_F(RecordedWorkerTest, AFinishedUpdateLeavesItsLineBeforeTheQuestion) {
    char problem[RecordProblemSize];
    ASSERT_TRUE(StartWindowRecord(&Record, Options, problem)) << problem;
    EXPECT_EQ(RecordedWorker(&Record), 0u);

    const std::string text = Contents(Path);
    // Must be an ASSERT: back() below needs a text that is not empty. One line feed, and that at
    // the end, means exactly one whole line.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.back(), '\n');
    // The first piece includes the opening brace and the last one the closing brace, which pins
    // both ends of the line. The label appears as station too, and the job texts left unset come
    // out as null.
    for (const char* field : {"{\"format\":3,\"kind\":\"attempt\",", "\"station\":\"bench-1\"", "\"label\":\"bench-1\"",
                              "\"program\":{\"name\":\"zepran.exe\"", "\"outcome\":0,", "\"percent\":100,",
                              "\"operator\":null,\"lot\":null,\"work_order\":null}"})
        EXPECT_NE(text.find(field), std::string::npos) << field << " in " << text;
    ASSERT_EQ(sim::Boxes().size(), 1u);
    EXPECT_EQ(sim::Boxes()[0].Text, "Update another device?");
    EXPECT_EQ(Shown("Update done o.k."), 1u);

    char closing[RecordProblemSize];
    EXPECT_EQ(FinishWindowRecord(&Record, 0, closing), 0);
    EXPECT_STREQ(closing, "");
    EXPECT_EQ(Contents(Path), text) << "an ended attempt was recorded again at the close";
}

// --operator, --lot and --work-order reach every line, as on Linux.
TEST_F(RecordedWorkerTest, TheJobsTextsAreInTheLine) {
    Options.Operator = "J. Doe";
    Options.Lot = "L-2026-51";
    // The quotes check the escaping: the line must hold \"rush\" with its backslashes, while the
    // slash in 7/1 stays as it is.
    Options.WorkOrder = "WO 7/1 \"rush\"";
    char problem[RecordProblemSize];
    ASSERT_TRUE(StartWindowRecord(&Record, Options, problem)) << problem;
    EXPECT_EQ(RecordedWorker(&Record), 0u);
    const std::string text = Contents(Path);
    EXPECT_NE(text.find("\"operator\":\"J. Doe\",\"lot\":\"L-2026-51\",\"work_order\":\"WO 7/1 \\\"rush\\\"\"}\n"),
              std::string::npos)
        << text;
}

TEST_F(RecordedWorkerTest, ALineThatCannotBeWrittenEndsTheWorkerWithItsBox) {
    char problem[RecordProblemSize];
    ASSERT_TRUE(StartWindowRecord(&Record, Options, problem)) << problem;
    const RecordFileCalls full = {.AppendBytes = DiskFull, .Flush = SystemRecordFileCalls()->Flush};
    // Installed only after the record has started, so the start succeeds and the worker's own line
    // is what fails.
    SetRecordFileCalls(&full);

    EXPECT_EQ(RecordedWorker(&Record), 1u);

    char reason[RecordReasonSize];
    SystemReason(ERROR_DISK_FULL, reason);
    ASSERT_EQ(sim::Boxes().size(), 1u);
    EXPECT_EQ(sim::Boxes()[0].Kind, sim::BoxSeen::Error);
    EXPECT_EQ(sim::Boxes()[0].Text, "The record " + Path + " cannot be written: " + reason);
    EXPECT_EQ(sim::Boxes()[0].Caption, "Error");
    EXPECT_EQ(Shown("Update done o.k."), 0u);
    EXPECT_EQ(sim::ExitCommandsPosted(), 1u);
    // Checked on both sides: the program has dropped its handle, and the simulator saw the adapter
    // closed.
    EXPECT_EQ(Link.AdapterHandle, nullptr);
    EXPECT_FALSE(sim::Settings().Open);
    EXPECT_EQ(sim::Device().Commits, 1u);  // the device was updated; its line is what failed
    EXPECT_EQ(Contents(Path), "");

    char closing[RecordProblemSize];
    // The 0 passed in comes back as 1 because the line was lost; after a good update the same call
    // returns 0.
    EXPECT_EQ(FinishWindowRecord(&Record, 0, closing), 1) << "the program ends with status 1";
    EXPECT_STREQ(closing, "") << "the box was shown once";
}

TEST_F(RecordedWorkerTest, ARecordThatCannotBeOpenedIsRefusedAtTheStart) {
    // The file's folder does not exist, hence the expected "path not found" reason. The string
    // must outlive its use through Options.RecordPath.
    const std::string missing = Path + ".missing\\r.jsonl";
    Options.RecordPath = missing.c_str();
    char problem[RecordProblemSize];
    EXPECT_FALSE(StartWindowRecord(&Record, Options, problem));
    char reason[RecordReasonSize];
    SystemReason(ERROR_PATH_NOT_FOUND, reason);
    EXPECT_EQ(std::string(problem), "The record " + missing + " cannot be written: " + reason);
}

}  // namespace
