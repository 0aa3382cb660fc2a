// The record's file on Windows: lines appended whole, a torn last line cut
// back only when it is the start of a record line, a full disk and a failed
// flush reported and cut back, device names refused, the lock that keeps two
// writers' lines apart, and the file let go between lines.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/windows/record_file.h"
#include "tests/windows/test_files.h"

namespace {

// The case's name becomes the suffix, "-new.jsonl" for "new.jsonl". Each test passes a name of its
// own, so tests do not meet in one file.
std::string TempFile(const char* name) { return TempPath("zepran-record-test-", (std::string("-") + name).c_str()); }

// Binary mode keeps each line feed a single byte; text mode would write a carriage return before
// it. The ASSERT leaves only this helper when the file cannot be made, and the calling test goes
// on.
void Put(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The buffer starts as an empty text, so a caller that asks for the reason never reads
// uninitialised bytes, whatever the append leaves there.
bool Append(const std::string& path, const std::string& line, std::string* reason = nullptr) {
    char why[RecordReasonSize] = "";
    const bool ok = AppendRecordFileLine(path.c_str(), line.data(), line.size(), why);
    if (reason) *reason = why;
    return ok;
}

// The expected text for an error code is asked for at run time, so the tests do not spell out the
// system's messages.
std::string Reason(DWORD error) {
    char why[RecordReasonSize];
    SystemReason(error, why);
    return why;
}

struct RecordFileTest : ::testing::Test {
    // This runs even when an ASSERT has left the test early, so the calls one test put in place do
    // not reach the next.
    void TearDown() override { SetRecordFileCalls(nullptr); }
};

TEST_F(RecordFileTest, LinesAreAppendedWholeToANewFile) {
    const std::string path = TempFile("new.jsonl");
    char why[RecordReasonSize];
    ASSERT_TRUE(PrepareRecordFile(path.c_str(), why)) << why;
    EXPECT_EQ(Contents(path), "");
    EXPECT_TRUE(Append(path, "{\"n\":1}\n"));
    EXPECT_TRUE(Append(path, "{\"n\":2}\n"));
    EXPECT_EQ(Contents(path), "{\"n\":1}\n{\"n\":2}\n");
}

TEST_F(RecordFileTest, ATornRecordLineIsCutBackAtOpenAndBeforeAnAppend) {
    // Before is what the file holds, After what must be left of it. A lone "{" is enough to count
    // as the start of a record line, a file with nothing but a torn line becomes empty, and one
    // that ends in a line feed loses nothing.
    const struct {
        std::string Before, After;
    } cases[] = {
        {"{\"n\":1}\n{\"n\":2,\"sta", "{\"n\":1}\n"},
        {"{\"n\":1}\n{", "{\"n\":1}\n"},
        {"{\"n\":", ""},
        {"{\"n\":1}\n", "{\"n\":1}\n"},
    };
    for (const auto& c : cases) {
        const std::string path = TempFile("torn.jsonl");
        Put(path, c.Before);
        char why[RecordReasonSize];
        EXPECT_TRUE(PrepareRecordFile(path.c_str(), why)) << why;
        EXPECT_EQ(Contents(path), c.After);
        // The check above has already cut the file, so the torn text is put back: the append must
        // make the cut by itself, without a prepare before it.
        Put(path, c.Before);
        EXPECT_TRUE(Append(path, "{\"n\":3}\n"));
        EXPECT_EQ(Contents(path), c.After + "{\"n\":3}\n");
    }
}

TEST_F(RecordFileTest, AFileThatEndsInSomethingElseIsRefusedUntouched) {
    const std::string path = TempFile("notes.txt");
    const std::string notes = "shift notes\nlast line without its end";
    Put(path, notes);
    char why[RecordReasonSize];
    EXPECT_FALSE(PrepareRecordFile(path.c_str(), why));
    EXPECT_STREQ(why, "it ends in a line that is not a record's");
    std::string reason;
    EXPECT_FALSE(Append(path, "{\"n\":1}\n", &reason));
    EXPECT_EQ(reason, "it ends in a line that is not a record's");
    // Both refusals come before this one look at the file, so it covers the prepare and the append
    // together.
    EXPECT_EQ(Contents(path), notes);
}

// Fails before the first byte, so there is no part of a line to remove, where WriteHalfThenFull
// leaves one behind.
bool NothingWritten(void*, const char*, uint32_t, uint32_t* written, uint32_t* error) {
    *written = 0;
    *error = ERROR_WRITE_FAULT;
    return false;
}

// Only the flush fails here: the test pairs it with the system's own AppendBytes, so the line's
// bytes are written first.
bool FlushFails(void*, uint32_t* error) {
    *error = ERROR_IO_DEVICE;
    return false;
}

TEST_F(RecordFileTest, AWriteThatStopsShortIsCutBackAndSaysWhy) {
    const struct {
        const char* Name;
        RecordFileCalls Calls;
        DWORD Error;
    } cases[] = {
        {"full disk", {.AppendBytes = WriteHalfThenFull, .Flush = SystemRecordFileCalls()->Flush}, ERROR_DISK_FULL},
        {"nothing written", {.AppendBytes = NothingWritten, .Flush = SystemRecordFileCalls()->Flush}, ERROR_WRITE_FAULT},
    };
    for (const auto& c : cases) {
        const std::string path = TempFile("full.jsonl");
        Put(path, "{\"n\":1}\n");
        SetRecordFileCalls(&c.Calls);
        std::string reason;
        EXPECT_FALSE(Append(path, "{\"n\":2,\"long\":\"enough to be cut in two\"}\n", &reason)) << c.Name;
        // The system's calls are back before the next round, which installs its own table.
        SetRecordFileCalls(nullptr);
        EXPECT_EQ(reason, Reason(c.Error)) << c.Name;
        // The line that was there before must survive: the cut goes back to the old end of the
        // file, not to its start.
        EXPECT_EQ(Contents(path), "{\"n\":1}\n") << c.Name;
    }
}

TEST_F(RecordFileTest, AFailedFlushIsAFailedLine) {
    const std::string path = TempFile("flush.jsonl");
    const RecordFileCalls calls = {.AppendBytes = SystemRecordFileCalls()->AppendBytes, .Flush = FlushFails};
    SetRecordFileCalls(&calls);
    std::string reason;
    EXPECT_FALSE(Append(path, "{\"n\":1}\n", &reason));
    EXPECT_EQ(reason, Reason(ERROR_IO_DEVICE));
}

TEST_F(RecordFileTest, WhatIsNoFileIsRefusedWithTheReason) {
    char why[RecordReasonSize];
    // Windows opens NUL like any file, so a successful open alone does not show that a record can
    // be kept there.
    EXPECT_FALSE(PrepareRecordFile("NUL", why));
    EXPECT_STREQ(why, "it is not a file");
    // The folder is never made, so the error is a path not found, not a missing file, which an
    // append would simply create.
    const std::string missing = TempFile("no-such-folder") + "\\r.jsonl";
    EXPECT_FALSE(PrepareRecordFile(missing.c_str(), why));
    EXPECT_EQ(std::string(why), Reason(ERROR_PATH_NOT_FOUND));
    EXPECT_NE(Reason(ERROR_DISK_FULL).back(), '.');  // quoted after a colon, as a reason
}

// Another writer holding the lock (as another window does while it appends):
// the append waits for it.
TEST_F(RecordFileTest, AnAppendWaitsForAnotherWritersLock) {
    const std::string path = TempFile("locked.jsonl");
    Put(path, "{\"n\":1}\n");
    // This handle shares reading, writing and deleting, so the append can open the file too. What
    // holds it up is then the lock and not a sharing violation.
    HANDLE other = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // The writers' lock: one byte at 2^62.
    OVERLAPPED lock = {};
    // OffsetHigh counts units of 2^32, so 0x40000000, which is 2^30, gives 2^62. That lies far
    // beyond the text, and since Windows enforces byte locks on reads as well, Contents can still
    // read the file while the lock is held.
    lock.OffsetHigh = 0x40000000;
    ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock));

    bool appended = false;
    // The thread writes `appended` and the test reads it only after the join, so the flag needs no
    // lock of its own.
    std::thread writer([&] { appended = Append(path, "{\"n\":2}\n"); });
    Sleep(500);
    EXPECT_EQ(Contents(path), "{\"n\":1}\n") << "the append did not wait for the lock";
    // The unlock has to come before the join, as the writer is waiting for this very lock.
    ASSERT_TRUE(UnlockFileEx(other, 0, 1, 0, &lock));
    writer.join();
    CloseHandle(other);
    EXPECT_TRUE(appended);
    EXPECT_EQ(Contents(path), "{\"n\":1}\n{\"n\":2}\n");
}

// Between its lines the file is not held open: it can be moved away (taken
// to the database), and the next line starts a new file at the path.
TEST_F(RecordFileTest, AFileMovedAwayBetweenLinesIsStartedAgain) {
    const std::string path = TempFile("moved.jsonl");
    const std::string away = TempFile("moved.jsonl.1");
    EXPECT_TRUE(Append(path, "{\"n\":1}\n"));
    // MoveFileA does not replace an existing file, so nothing may be at `away` yet.
    ASSERT_TRUE(MoveFileA(path.c_str(), away.c_str()));
    EXPECT_TRUE(Append(path, "{\"n\":2}\n"));
    EXPECT_EQ(Contents(away), "{\"n\":1}\n");
    EXPECT_EQ(Contents(path), "{\"n\":2}\n");
}

}  // namespace
