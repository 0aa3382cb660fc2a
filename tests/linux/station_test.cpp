// Station mode's parts that need no station process: the record's file
// (short writes, crashes, what it refuses, two writers on one file), the supervisor's
// start, restart and silence rules on made-up times, the exit status of
// --once, the frames over a station's pipe, the log's lines, and the ports.
#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/station/record.h"
#include "cli/station/record_access.h"
#include "cli/station/station_pipe.h"
#include "cli/ports.h"
#include "cli/station/overview.h"
#include "cli/station/supervisor_rules.h"
#include "platform/linux/tty_sysfs.h"

namespace fs = std::filesystem;

namespace {

// ---- The record file ----------------------------------------------------------------
// A line as the record holds it (of format 1: the fields every format has).
// A record line, of format 1 and its fields alone.
std::string RecordLine(const std::string& station) {
    // The line ends in its newline, so tests compare a whole file by joining such lines. The
    // seconds agree with the two times: from 20:00.123 to 20:29.081 is 28.958 s.
    return "{\"station\":\"" + station +
           "\",\"started\":\"2026-12-21T04:20:00.123Z\",\"ended\":\"2026-12-21T04:20:29.081Z\",\"outcome\":0,"
           "\"seconds\":28.958}\n";
}

// Gives a test a scratch folder, a record path in it that does not exist yet, and a File to hold
// open. The record's write and fsync go through the two counting functions below, which do the
// real call unless a test has set a failure. Expectations can so cover both what reached the disk
// and how many calls it took.
struct RecordFileTest : ::testing::Test {
    fs::path Dir;
    std::string Path;
    RecordFile File;
    char Error[1024] = {};

    void SetUp() override {
        // mkdtemp writes the folder's name over the X's, so the template has to be a writable
        // array and not a literal.
        char dir[] = "/tmp/zepran-record-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Dir = dir;
        Path = (Dir / "r.jsonl").string();
        // The counters and the failures to inject live in statics that outlast a test, so what an
        // earlier test left set is cleared here, before the hooks go in.
        Writes().clear();
        Syncs() = 0;
        ShortBy() = 0;
        ThenFails() = 0;
        SyncFails() = false;
        // Static, so that the table still exists however long the pointer given to SetRecordIo is
        // used.
        static const RecordIo io = {.Write = CountingWrite, .Fsync = CountingFsync};
        SetRecordIo(&io);
    }
    void TearDown() override {
        // Several tests close File themselves and others never open it, so CloseRecordFile has to
        // accept a File in either state. It comes before the folder is removed.
        CloseRecordFile(&File);
        SetRecordIo(nullptr);
        fs::remove_all(Dir);
    }

    // The hooks are plain functions without a context argument, so they cannot reach the fixture's
    // members. What they share with a test is kept in function-local statics, handed out by
    // reference for setting and reading.
    static std::vector<size_t>& Writes() {
        static std::vector<size_t> w;
        return w;
    }
    static int& Syncs() {
        static int n;
        return n;
    }
    static size_t& ShortBy() {  // the next write takes this many bytes fewer
        static size_t n;
        return n;
    }
    static int& ThenFails() {  // the write after the short one fails with this error (0: it does not)
        static int n;
        return n;
    }
    static bool& SyncFails() {
        static bool b;
        return b;
    }
    // Notes the size asked for before deciding how the call ends, so Writes() also lists calls
    // that failed or were cut short. Apart from an injected failure it writes to the real file.
    static ssize_t CountingWrite(int fd, const void* data, size_t size) {
        Writes().push_back(size);
        // The error waits until no short write is pending. With ShortBy 3 and ThenFails EFBIG, the
        // first call writes all but 3 bytes and clears ShortBy; the call for the remaining 3 bytes
        // then fails. With ThenFails alone, the very next write would fail.
        if (ShortBy() == 0 && ThenFails() != 0) {
            errno = ThenFails();
            // Cleared on use, so one setting fails one write and the calls after it succeed again.
            ThenFails() = 0;
            return -1;
        }
        // The min keeps the subtraction from wrapping below zero when a line is shorter than
        // ShortBy; such a write takes 0 bytes.
        const size_t take = size - std::min(size, ShortBy());
        ShortBy() = 0;
        return write(fd, data, take);
    }
    // Counts a failing call too. Unlike the write failures, SyncFails is not cleared on use: each
    // fsync fails until a test or SetUp resets it.
    static int CountingFsync(int fd) {
        ++Syncs();
        if (SyncFails()) {
            errno = EIO;
            return -1;
        }
        return fsync(fd);
    }

    // Read in binary, so that bytes compare exactly. A file that cannot be opened gives an empty
    // string, the same as an empty file; where the difference matters, a test has to ask whether
    // the file exists.
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string Contents() const { return Contents(Path); }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is in the file when Put returns.
    void Put(const std::string& text) const { std::ofstream(Path, std::ios::binary) << text; }
    // Opens and closes at once with a RecordFile of its own, leaving the fixture's File alone.
    // What remains is the result, the text in Error and whatever opening did to the file, such as
    // cutting a torn tail.
    RecordOpen Open(const std::string& path) {
        RecordFile file;
        const RecordOpen r = OpenRecordFile(path.c_str(), &file, Error, sizeof Error);
        CloseRecordFile(&file);
        return r;
    }
    bool Append(const std::string& line) {
        return AppendRecordLine(&File, line.data(), line.size(), Error, sizeof Error);
    }
};

TEST_F(RecordFileTest, EachLineIsOneWriteFollowedByAnFsync) {
    ASSERT_EQ(OpenRecordFile(Path.c_str(), &File, Error, sizeof Error), RecordOpen::Opened) << Error;
    const int syncsAfterCreate = Syncs();
    EXPECT_GE(syncsAfterCreate, 2);  // the new file and its folder
    // Appending does not check the text for a record's fields: this line has none of them and is
    // taken. The check of content belongs to opening, and looks at what the file already holds.
    ASSERT_TRUE(Append("{\"a\":1}\n"));
    EXPECT_EQ(Syncs(), syncsAfterCreate + 1);
    ASSERT_TRUE(Append("{\"b\":2}\n"));
    EXPECT_EQ(Syncs(), syncsAfterCreate + 2);
    // Each line is 8 bytes, seven characters and the newline. A newline written by a call of its
    // own would show here as 7 and 1.
    EXPECT_EQ(Writes(), (std::vector<size_t>{8, 8}));
    EXPECT_EQ(Contents(), "{\"a\":1}\n{\"b\":2}\n");
}

TEST_F(RecordFileTest, AnExistingRecordIsAppendedTo) {
    Put(RecordLine("old"));
    ASSERT_EQ(OpenRecordFile(Path.c_str(), &File, Error, sizeof Error), RecordOpen::Opened) << Error;
    EXPECT_EQ(Syncs(), 0);  // nothing was created
    ASSERT_TRUE(Append(RecordLine("new")));
    EXPECT_EQ(Contents(), RecordLine("old") + RecordLine("new"));
}

// What an older version wrote opens as its own record does: a line of
// format 1 as the first record had it, one of format 2 from a writer that
// gave a field twice (the last counts), one with a time of nine fraction
// digits.
TEST_F(RecordFileTest, ARecordAnOlderVersionWroteIsAppendedTo) {
    // The lines stand without their newline, which the loop adds. The last one has nothing but a
    // format, a kind and an id, so a kind this program does not know must still count as a
    // record's line.
    const std::string older[] = {
        R"({"station":"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX9QZ-if00-port0","adapter_serial":"A10KX9QZ",)"
        R"("started":"2026-12-21T04:20:00.123Z","ended":"2026-12-21T04:20:29.081Z","device":{"number1":2024,)"
        R"("number2":7,"hardware_id":6657,"bootloader_id":519,"software_version":530},"image":{"name":)"
        R"("ZX-100 English","version":"02.13"},"bridged":null,"outcome":0,"outcome_text":"the update finished",)"
        R"("retries":0,"seconds":28.958})",
        R"({"format":2,"record_id":"5F0C8E1A9B2D4C6E8F1A3B5C7D9E0F12","station":"sim-1","outcome":"x",)"
        R"("started":"2026-12-21T04:20:00.123Z","ended":"2026-12-21T04:20:29.081Z","outcome":201,"seconds":1})",
        R"({"station":"sim-1","started":"2026-12-21T04:20:00.123456789Z","ended":"2026-12-21T04:20:29.5Z",)"
        R"("outcome":0,"seconds":29.377})",
        // Station mode's own event, and a kind a later version writes.
        R"({"format":3,"kind":"event","station":null,"time":"2026-12-21T04:20:00.123Z","event":"stopped"})",
        R"({"format":4,"kind":"calibration","record_id":"5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12"})",
    };
    // Put overwrites the path for each line, so every format is tried as the last line of its own
    // file, and the append must leave its bytes as they were.
    for (const std::string& line : older) {
        Put(line + "\n");
        ASSERT_EQ(OpenRecordFile(Path.c_str(), &File, Error, sizeof Error), RecordOpen::Opened) << line << ": " << Error;
        ASSERT_TRUE(Append(RecordLine("new"))) << Error;
        EXPECT_EQ(Contents(), line + "\n" + RecordLine("new"));
        // File is opened anew for the next line, so this one's descriptor is given back first.
        CloseRecordFile(&File);
    }
}

// Two supervisors on one record: a line another is writing is waited for,
// not taken for a crash's torn tail and cut; and each append waits its turn.
TEST_F(RecordFileTest, ALineAnotherWriterHoldsIsNeitherCutNorInterleaved) {
    const std::string line = RecordLine("other");
    // The first 20 bytes of a line look just like a tail torn by a crash. What tells the two apart
    // is the lock taken below.
    Put(RecordLine("old") + line.substr(0, 20));  // the other writer is half way through its line
    // A flock belongs to the open file description, so this separate open stands for another
    // process although it is in the same one. O_APPEND puts the rest of the line at the file's
    // end; had the opener cut the tail, the result would lack the line's first 20 bytes.
    const int other = open(Path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    std::atomic<bool> opened{false};
    // Runs in a thread because the open is expected to block until the main thread lets the lock
    // go. It writes to Error, which the main thread leaves alone until the join.
    std::thread opening([&] {
        RecordFile file;
        const RecordOpen r = OpenRecordFile(Path.c_str(), &file, Error, sizeof Error);
        opened = true;
        EXPECT_EQ(r, RecordOpen::Opened) << Error;
        // The two RecordLine calls make two equal strings, one giving the bytes and the other the
        // length. Both live until the call has returned.
        EXPECT_TRUE(AppendRecordLine(&file, RecordLine("mine").data(), RecordLine("mine").size(), Error, sizeof Error));
        CloseRecordFile(&file);
    });
    // Time enough for a wrong open to get through. A thread that starts late can only hide such a
    // mistake: the expectation below holds for it as well, so a slow machine does not fail the
    // test.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(opened);  // waits for the lock
    // Finished before the lock is released, so the opener that gets the lock next finds a whole
    // line at the end and has nothing to cut.
    ASSERT_EQ(write(other, line.data() + 20, line.size() - 20), ssize_t(line.size() - 20));
    flock(other, LOCK_UN);
    close(other);
    // The file and Error are looked at only after the other thread has ended.
    opening.join();
    EXPECT_EQ(Contents(), RecordLine("old") + line + RecordLine("mine"));
}

TEST_F(RecordFileTest, ShortWriteIsCutBackToTheLastWholeLineWithTheSystemsReason) {
    struct Case {
        int Error;
        const char* Said;
    };
    // The file-size limit is not a full disk: each is told as what it is.
    for (const Case c : {Case{EFBIG, "File too large"}, Case{ENOSPC, "No space left on device"}}) {
        ASSERT_EQ(OpenRecordFile(Path.c_str(), &File, Error, sizeof Error), RecordOpen::Opened) << Error;
        ASSERT_TRUE(Append(RecordLine("a")));
        // The line first goes out 3 bytes short, then the write of those 3 bytes fails. The bytes
        // already in the file must be taken out again, or the next append would run on from half a
        // line.
        ShortBy() = 3;
        ThenFails() = c.Error;
        EXPECT_FALSE(Append(RecordLine("b")));
        EXPECT_EQ(Contents(), RecordLine("a"));
        // Error holds only the part after the path. RecordMessage puts the program's name and the
        // path before it, which is why both texts are compared whole.
        EXPECT_EQ(std::string(Error), std::string("cannot be written: ") + c.Said);
        EXPECT_EQ(RecordMessage(Path.c_str(), Error), "zepran: the record " + Path + " cannot be written: " + c.Said);
        // Closed and removed, so that the second error starts with a new file as the first did.
        CloseRecordFile(&File);
        fs::remove(Path);
    }
}

TEST_F(RecordFileTest, WriteCutShortButFinishedIsOneWholeLine) {
    ASSERT_EQ(OpenRecordFile(Path.c_str(), &File, Error, sizeof Error), RecordOpen::Opened) << Error;
    // No error follows the short write here, so the second call, for the last 3 bytes, succeeds
    // and completes the line. A short count by itself is no failure.
    ShortBy() = 3;
    ASSERT_TRUE(Append(RecordLine("a"))) << Error;
    EXPECT_EQ(Contents(), RecordLine("a"));
}

TEST_F(RecordFileTest, FailedFsyncIsAFailure) {
    ASSERT_EQ(OpenRecordFile(Path.c_str(), &File, Error, sizeof Error), RecordOpen::Opened) << Error;
    // Set after the open, because creating the record calls fsync too and would fail first.
    SyncFails() = true;
    EXPECT_FALSE(Append("{\"a\":1}\n"));
    EXPECT_NE(std::strstr(Error, "cannot be written"), nullptr) << Error;
}

// Opening cuts a tail without a newline when it begins as a record line does and the line before
// it, if there is one, is a record's. The tail may be the whole file, which then becomes empty.
TEST_F(RecordFileTest, LineCutOffByACrashAfterARecordLineIsDroppedAtOpen) {
    struct Case {
        std::string Before, After;
    };
    const std::string a = RecordLine("a"), b = RecordLine("b");
    const std::string event =
        R"({"format":3,"kind":"event","station":null,"time":"2026-12-21T04:20:00.123Z","event":"started"})" "\n";
    // The cuts range from a few bytes, as in the tail {"fo, to more than 700. The two cases that
    // end in a whole line must come out unchanged. In the last case the first line is no record's,
    // and the file is still taken, because the line before the torn tail is one.
    const Case cases[] = {
        {a + "{\"format\":2,\"rec", a},
        {event + "{\"format\":3,\"kind\":\"attempt\",\"rec", event},  // an attempt torn after an event
        {a + "{\"format\":3,\"kind\":\"event\",\"rec", a},
        {a + b.substr(0, 30), a},
        {"{\"format\":2,\"record_id\":\"5f0c", ""},  // the first line, torn
        {"{\"stat", ""},                             // of format 1
        {a + "{\"fo", a},
        {a, a},
        {a + b, a + b},
        {std::string(1000, 'x') + "\n" + a + "{\"format\":2," + std::string(700, 'y'), std::string(1000, 'x') + "\n" + a},
    };
    for (const auto& c : cases) {
        Put(c.Before);
        EXPECT_EQ(Open(Path), RecordOpen::Opened) << c.Before << ": " << Error;
        EXPECT_EQ(Contents(), c.After);
    }
}

TEST_F(RecordFileTest, AFileThatDoesNotEndWithARecordLineIsLeftAsItIs) {
    // A fixed byte pattern: 251 is prime, so i * 37 % 251 runs through every value from 0 to 250
    // in each 251 steps. The newline, 10, first comes at i = 197 (7289 = 29 * 251 + 10), and the
    // last byte, at i = 4999, is 227, so the text ends without one.
    std::string program;  // a program's bytes: line ends within, none at the end
    for (int i = 0; i < 5000; ++i) program += char(i * 37 % 251);
    const std::string a = RecordLine("a");
    // Both the last whole line and what follows it count. A record line followed by the tail "a
    // note" is refused because the tail does not begin like a record. A tail that does,
    // {"format":2, is refused because the line before it is not JSON.
    const std::string cases[] = {
        program,
        "first note\nsecond note\nthird note",  // would lose its last line
        "a note\n",
        "{\"a\":1}\n",                          // JSON, but no record's
        "{\"station\":\"s\",\"outcome\":0}\n",  // not all the fields
        a + "a note\n",
        a + "a note",
        "{\"station\" no JSON\n{\"format\":2",
        std::string(3 * RecordLineSize, 'x') + "\n",  // longer than any record line
        // What the record's reader takes for no record, as the report does.
        R"({"station":"s","started":"yesterday","ended":"today","outcome":0})" "\n",
        a + R"({"station":"s","started":"2026-12-21T04:20:00Z","ended":"2026-12-21T04:20:01Z","outcome":0,)"
            R"("seconds":1,"outcome":"x"})" "\n",  // the last outcome counts
    };
    // Refusing must come before any change to the file, so the bytes are compared after each open
    // and not just the result.
    for (const std::string& before : cases) {
        Put(before);
        EXPECT_EQ(Open(Path), RecordOpen::Refused) << before.substr(0, 80);
        EXPECT_NE(std::strstr(Error, "does not end with a line of a record"), nullptr) << Error;
        EXPECT_EQ(Contents(), before) << before.substr(0, 80);
    }
}

// A link is refused for being one, whatever it leads to: a program, a proper record, which would
// be taken under its own name, or nothing at all.
TEST_F(RecordFileTest, ASymbolicLinkIsRefusedAndWhatItLeadsToUntouched) {
    const std::string target = (Dir / "program").string(), notes = (Dir / "notes").string();
    std::ofstream(target, std::ios::binary) << "\x7f" "ELF\nbinary";
    std::ofstream(notes, std::ios::binary) << RecordLine("a");
    fs::create_symlink(target, Path);
    const std::string toNotes = (Dir / "to-notes").string(), dangling = (Dir / "dangling").string();
    fs::create_symlink(notes, toNotes);
    fs::create_symlink(Dir / "nothing", dangling);
    for (const std::string& link : {Path, toNotes, dangling}) {
        EXPECT_EQ(Open(link), RecordOpen::Refused) << link;
        EXPECT_NE(std::strstr(Error, "is a symbolic link"), nullptr) << Error;
    }
    EXPECT_EQ(Contents(target), "\x7f" "ELF\nbinary");
    EXPECT_EQ(Contents(notes), RecordLine("a"));
    // Creating a file through a dangling link would make its target. That the target is still
    // absent shows that the open did not follow the link.
    EXPECT_FALSE(fs::exists(Dir / "nothing"));
}

// The file holds a proper record line, so nothing but its being standard output or standard error
// can be the ground for refusing it. The record is opened by its path, on another descriptor, so
// the match has to be made on the file itself.
TEST_F(RecordFileTest, TheProgramsOwnOutputIsRefused) {
    Put(RecordLine("a"));
    for (int standard : {STDOUT_FILENO, STDERR_FILENO}) {
        // Keeps the real stream, so that it can be put back after the open.
        const int saved = dup(standard);
        const int fd = open(Path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        dup2(fd, standard);
        close(fd);
        const RecordOpen r = Open(Path);
        // The stream is put back before any expectation runs. Otherwise a failure's message would
        // go into the record, and the last comparison would fail as well.
        dup2(saved, standard);
        close(saved);
        EXPECT_EQ(r, RecordOpen::Refused) << standard;
        EXPECT_NE(std::strstr(Error, "is the program's own output"), nullptr) << Error;
    }
    EXPECT_EQ(Contents(), RecordLine("a"));
}

TEST_F(RecordFileTest, ARecordRemovedOrMovedAwayGoesOnInANewFileAtItsPath) {
    ASSERT_EQ(OpenRecordFile(Path.c_str(), &File, Error, sizeof Error), RecordOpen::Opened) << Error;
    ASSERT_TRUE(Append(RecordLine("1")));
    EXPECT_FALSE(File.Moved);
    // The open descriptor still leads to the removed file, and a write to it would succeed and be
    // lost. The append therefore has to notice that the path no longer names the file it holds.
    fs::remove(Path);  // removed while the stations run
    ASSERT_TRUE(Append(RecordLine("2"))) << Error;
    EXPECT_TRUE(File.Moved);
    EXPECT_EQ(Contents(), RecordLine("2"));
    ASSERT_TRUE(Append(RecordLine("3"))) << Error;
    // Moved speaks of the latest append alone: set by the one that changed files, cleared by the
    // next. A caller has to look at it after each append to report the change.
    EXPECT_FALSE(File.Moved);  // said once
    // A rotation: moved away, and an empty file put at the path.
    fs::rename(Path, Path + ".1");
    // Creates an empty file. The append must go on in it, and must see the change although a file
    // is there at the path.
    std::ofstream(Path).close();
    ASSERT_TRUE(Append(RecordLine("4"))) << Error;
    EXPECT_TRUE(File.Moved);
    EXPECT_EQ(Contents(Path + ".1"), RecordLine("2") + RecordLine("3"));
    EXPECT_EQ(Contents(), RecordLine("4"));
    // Moved away, and a link planted at the path: not followed.
    fs::rename(Path, Path + ".2");
    fs::create_symlink(Path + ".1", Path);
    EXPECT_FALSE(Append(RecordLine("5")));
    EXPECT_NE(std::strstr(Error, "is a symbolic link"), nullptr) << Error;
    EXPECT_EQ(Contents(Path + ".1"), RecordLine("2") + RecordLine("3"));
    EXPECT_EQ(Contents(Path + ".2"), RecordLine("4"));
}

// In the crew's folder (group-writable and set-group-ID, as the package's
// 2775 root:zepran) a new record, also one made anew after a rotation, is
// group-writable whatever the umask; elsewhere the umask decides.
TEST_F(RecordFileTest, ARecordCreatedInTheCrewsFolderIsGroupWritableWhateverTheUmask) {
    const fs::path crew = Dir / "crew", plain = Dir / "plain";
    fs::create_directory(crew);
    fs::create_directory(plain);
    // chmod is not subject to the umask of whoever runs the test, and it sets the set-group-ID
    // bit, which together with group write marks the crew's folder.
    ASSERT_EQ(chmod(crew.c_str(), 02775), 0);
    ASSERT_EQ(chmod(plain.c_str(), 0775), 0);
    // When stat fails it returns a value above 07777, which no masked mode can equal, so a file
    // that was not made fails the comparison.
    auto modeOf = [](const fs::path& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0777777u;
    };
    // In the plain folder the modes are what 0664 leaves under the umask: 0664 without 022 is
    // 0644, without 077 it is 0600. In the crew's folder all three umasks end in 0664.
    const struct {
        fs::path Folder;
        mode_t Umask, Mode;
    } cases[] = {
        {crew, 077, 0664}, {crew, 022, 0664}, {crew, 002, 0664},
        {plain, 077, 0600}, {plain, 022, 0644}, {plain, 002, 0664}, {plain, 0, 0664},  // never written by all
    };
    for (const auto& c : cases) {
        // The umask belongs to the whole process, so the old one is kept and set again at the end
        // of the pass. The checks in between are EXPECT: an ASSERT would return with the case's
        // umask still in force for later tests.
        const mode_t before = umask(c.Umask);
        const std::string path = (c.Folder / "r.jsonl").string();
        RecordFile file;
        EXPECT_EQ(OpenRecordFile(path.c_str(), &file, Error, sizeof Error), RecordOpen::Opened) << Error;
        EXPECT_EQ(modeOf(path), c.Mode) << c.Folder << " umask " << std::oct << c.Umask;
        // A rotation moves it away: the new file at the path is made the same way.
        fs::rename(path, path + ".1");
        const std::string line = RecordLine("x");
        // The append finds the path empty after the rename and creates the file itself, which is a
        // second way to make a record and has to give the same mode.
        EXPECT_TRUE(AppendRecordLine(&file, line.data(), line.size(), Error, sizeof Error)) << Error;
        EXPECT_TRUE(file.Moved);
        EXPECT_EQ(modeOf(path), c.Mode) << "made anew, " << c.Folder << " umask " << std::oct << c.Umask;
        CloseRecordFile(&file);
        umask(before);
        fs::remove(path);
        fs::remove(path + ".1");
    }
}

// What an operator is told of another login's record: whose it is, and
// what an administrator does so that the crew can append to it.
TEST_F(RecordFileTest, ARecordOfAnotherLoginSaysWhatWouldLetTheCrewAppend) {
    const fs::path crew = Dir / "crew";
    fs::create_directory(crew);
    // Giving files to other owners needs privileges, so an ordinary user's run skips the test and
    // does not fail it.
    if (chown(crew.c_str(), 0, 61000) != 0) GTEST_SKIP() << "needs root to give files away";
    ASSERT_EQ(chmod(crew.c_str(), 02775), 0);
    const std::string inCrew = (crew / "r.jsonl").string(), plain = (Dir / "r2.jsonl").string();
    for (const std::string& path : {inCrew, plain}) std::ofstream(path) << RecordLine("a");
    ASSERT_EQ(chown(inCrew.c_str(), 61001, 61005), 0);  // made before the folder was the crew's
    ASSERT_EQ(chown(plain.c_str(), 61001, 61000), 0);
    ASSERT_EQ(chmod(inCrew.c_str(), 0644), 0);
    ASSERT_EQ(chmod(plain.c_str(), 0640), 0);
    // The hint names the user to add to the group. A user without a passwd entry is given by
    // number, here as in the expected text.
    const std::string me = getpwuid(geteuid()) ? getpwuid(geteuid())->pw_name : std::to_string(geteuid());
    // The file's group, 61005, is not its folder's, 61000, so the advice starts with a chgrp to
    // the folder's group before the chmod.
    EXPECT_EQ(RecordAccessHint(inCrew.c_str()),
              "it belongs to 61001:61005 with mode 0644; ask an administrator to make it group-writable: "
              "sudo chgrp 61000 " + inCrew + " && sudo chmod g+w " + inCrew +
              ", and to add you to the group 61000: sudo usermod -aG 61000 " + me + " (then log in again)");
    // This file is already in group 61000 and lacks only group write (0640), so the chgrp is left
    // out; the rest of the advice is the same.
    EXPECT_EQ(RecordAccessHint(plain.c_str()),
              "it belongs to 61001:61000 with mode 0640; ask an administrator to make it group-writable: "
              "sudo chmod g+w " + plain + ", and to add you to the group 61000: sudo usermod -aG 61000 " + me +
              " (then log in again)");
}

TEST_F(RecordFileTest, OnlyARegularFileIsTaken) {
    // A plain open of a FIFO for writing waits until somebody reads from it. Nobody does here, so
    // the refusal has to come without such a wait or the test would hang.
    const std::string fifo = (Dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (Dir / "folder").string();
    fs::create_directory(folder);
    for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
        EXPECT_EQ(Open(path), RecordOpen::Refused) << path;
        EXPECT_NE(std::strstr(Error, "not a regular file"), nullptr) << Error;
    }
    // A missing folder is Failed, not Refused: the system could not open the path, whereas Refused
    // is for something that is there and is not taken as a record.
    EXPECT_EQ(Open((Dir / "missing/r.jsonl").string()), RecordOpen::Failed);
    EXPECT_NE(std::strstr(Error, "cannot be opened"), nullptr) << Error;
}

TEST_F(RecordFileTest, ControlBytesOfThePathAreShownEscaped) {
    // The path holds an escape sequence that clears a terminal, and a bell. Its folder does not
    // exist, so the open fails and the path lands in a message.
    const std::string path = (Dir / "missing\x1b[2J\x07/r.jsonl").string();
    EXPECT_EQ(Open(path), RecordOpen::Failed);
    const std::string message = RecordMessage(path.c_str(), Error);
    // Each control byte appears as \x and two capital hex digits, with the printable characters
    // around it kept.
    EXPECT_NE(message.find("missing\\x1B[2J\\x07/r.jsonl cannot be opened"), std::string::npos) << message;
    EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
}

TEST(RecordLines, ALineOfAnyFormatIsKnownByItsFields) {
    struct Case {
        std::string Text;
        bool Record;
    };
    const std::string format1 = RecordLine("/dev/ttyUSB0");
    // IsRecordLine gets a line without its newline, so the first case strips it from format1. A
    // later kind passes on its format and kind alone, but an event must have its time and a kind
    // of null is refused. An array of the field names, an object without its closing brace and an
    // empty text are no record lines.
    const Case cases[] = {
        {format1.substr(0, format1.size() - 1), true},
        {"{\"format\":2,\"record_id\":\"5f\",\"station\":\"sim-1\",\"started\":\"2026-12-21T04:20:00.123Z\","
         "\"ended\":\"2026-12-21T04:20:29.081Z\",\"outcome\":300,\"seconds\":28.958}",
         true},
        // Times that are none, and no cycle time: no record to any reader.
        {"{\"format\":2,\"record_id\":\"5f\",\"station\":\"sim-1\",\"started\":\"x\",\"ended\":\"y\",\"outcome\":300}",
         false},
        {format1.substr(0, format1.find(",\"seconds\"")) + "}", false},
        {R"({"format":3,"kind":"event","station":"sim-1","time":"2026-12-21T04:20:00.123Z","event":"port_refused"})",
         true},
        {R"({"format":3,"kind":"event","station":null,"event":"started"})", false},  // no time
        {R"({"format":9,"kind":"later"})", true},
        {R"({"format":3,"kind":null,"station":"s"})", false},
        {"{\"station\":\"s\",\"started\":\"x\",\"ended\":\"y\",\"outcome\":\"0\"}", false},
        {"{\"station\":1,\"started\":\"x\",\"ended\":\"y\",\"outcome\":0}", false},
        {"[\"station\",\"started\",\"ended\",\"outcome\"]", false},
        {"{\"station\":\"s\",\"started\":\"x\",\"ended\":\"y\",\"outcome\":0", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRecordLine(c.Text.data(), c.Text.size()), c.Record) << c.Text;
}

// A notice is never cut: wrapped between its words to the terminal's width
// (short of its last column); a word wider than a row is broken.
TEST(OverviewNotices, ALongNoticeWrapsWholeBetweenItsWords) {
    const std::string rotated = "zepran: the record /var/lib/zepran/records/line3-pc2.jsonl was removed or moved away; "
                                "the record goes on in a new file at /var/lib/zepran/records/line3-pc2.jsonl";
    struct Case {
        std::string Text;
        int Columns;
        std::vector<std::string> Rows;
    };
    // At 80 columns a row holds 79 characters. A word of 79 a's fits whole; one of 80 gives a row
    // of 79, and its last letter goes on with the next word as "a b". Control characters become
    // blanks, even at the end, and an empty notice is still one row.
    const Case cases[] = {
        {rotated, 80,
         {"zepran: the record /var/lib/zepran/records/line3-pc2.jsonl was removed or moved",
          "away; the record goes on in a new file at",
          "/var/lib/zepran/records/line3-pc2.jsonl"}},
        {"bench-2: the station ended (signal 9); it starts again", 80,
         {"bench-2: the station ended (signal 9); it starts again"}},
        {std::string(79, 'a'), 80, {std::string(79, 'a')}},
        {std::string(80, 'a') + " b", 80, {std::string(79, 'a'), "a b"}},
        {"tab\there\x01", 80, {"tab here "}},
        {"", 80, {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(NoticeRows(c.Text, c.Columns), c.Rows) << c.Text;
    // Whatever the width its words fit, every word of it is there.
    for (const int columns : {41, 80, 132}) {
        // Joining the rows with single blanks must give the notice back, so no word is lost or
        // split. The narrowest width still allows this: at 41 columns a row holds 40 characters,
        // and the longest word, the path, has 39.
        std::string joined;
        for (const std::string& row : NoticeRows(rotated, columns)) {
            EXPECT_LE(int(row.size()), columns - 1) << row;
            joined += (joined.empty() ? "" : " ") + row;
        }
        EXPECT_EQ(joined, rotated) << columns;
    }
}

// ---- The supervisor's rules, on made-up times ------------------------------------------
TEST(SupervisorRules, StartRestartAndSilence) {
    // The value is 4096 ms short of the wrap, so t0 + 5000 is 904. Comparing such times directly
    // would put the later one first; the rules have to work on unsigned differences.
    const uint32_t t0 = 0xFFFFF000u;  // the clock wraps during the case
    StationWatch w;
    EXPECT_EQ(NextWatchAction(w, t0), WatchAction::Start);  // at once the first time
    WatchStarted(&w, t0);
    EXPECT_EQ(NextWatchAction(w, t0 + 5000), WatchAction::None);
    WatchHeard(&w, t0 + 5000);
    // The limit runs from the last frame heard, not from the start, and is reached exactly at
    // SilenceLimitMs, not one millisecond earlier.
    EXPECT_EQ(NextWatchAction(w, t0 + 5000 + SilenceLimitMs - 1), WatchAction::None);
    EXPECT_EQ(NextWatchAction(w, t0 + 5000 + SilenceLimitMs), WatchAction::KillSilent);
    // Remembers that the kill was sent. Without it each further look would ask for another kill
    // while the process is still ending.
    WatchKilled(&w);
    EXPECT_EQ(NextWatchAction(w, t0 + 60000), WatchAction::None);  // its end is awaited
    WatchEnded(&w, t0 + 60000);
    // The delay counts from the station's end, so a station that dies at once is not restarted in
    // a tight loop.
    EXPECT_EQ(NextWatchAction(w, t0 + 60000 + RestartDelayMs - 1), WatchAction::None);
    EXPECT_EQ(NextWatchAction(w, t0 + 60000 + RestartDelayMs), WatchAction::Start);
    WatchStarted(&w, t0 + 61000);
    // A new start forgets the old kill; if it stayed set, the new process would never be killed
    // for silence.
    EXPECT_FALSE(w.Killed);
    // Finished has to be set before the end is noted. It then outweighs the restart delay, however
    // long ago the station ended.
    w.Finished = true;
    WatchEnded(&w, t0 + 62000);
    EXPECT_EQ(NextWatchAction(w, t0 + 99000), WatchAction::None);  // done with --once
}

// Frames count by when the station sent them: a batch read late after a
// stall of the supervisor's own is no silence, nor does an older frame read
// after a newer one move the silence back; a stall the supervisor noticed
// in itself restarts the count.
TEST(SupervisorRules, SilenceCountsFromTheLastFrameSentNotRead) {
    const uint32_t t0 = 0xFFFFF000u;
    StationWatch w;
    WatchStarted(&w, t0);
    WatchHeard(&w, t0 + 9000);  // sent at 9 s, read at 25 s
    // The gap is 25000 - 9000 = 16000 ms, past the limit, by the time the frame was sent. Counted
    // from the reading at 25 s it would be 0 and the silence would be missed.
    EXPECT_EQ(NextWatchAction(w, t0 + 25000), WatchAction::KillSilent);
    WatchHeard(&w, t0 + 24900);
    EXPECT_EQ(NextWatchAction(w, t0 + 25000), WatchAction::None);
    WatchHeard(&w, t0 + 20000);  // older than what was heard: no change
    EXPECT_EQ(NextWatchAction(w, t0 + 24900 + SilenceLimitMs - 1), WatchAction::None);
    EXPECT_EQ(NextWatchAction(w, t0 + 24900 + SilenceLimitMs), WatchAction::KillSilent);
    // Moves the start of the count to t0 + 40000 without any frame, so the station gets a full
    // limit from there before it counts as silent.
    WatchExcused(&w, t0 + 40000);  // the supervisor itself did not run till then
    EXPECT_EQ(NextWatchAction(w, t0 + 40000 + SilenceLimitMs - 1), WatchAction::None);
    EXPECT_EQ(NextWatchAction(w, t0 + 40000 + SilenceLimitMs), WatchAction::KillSilent);
}

TEST(SupervisorRules, OnceStatusIsTheFirstStationThatDidNotFinish) {
    struct Case {
        std::vector<int> Statuses;
        int Status;
    };
    // The first status that is not 0 wins, in the stations' order and not by size: 0, 201, 7 gives
    // 201, and 122, 0, 201 gives 122.
    const Case cases[] = {
        {{0}, 0}, {{0, 0, 0, 0}, 0}, {{0, 201, 7}, 201}, {{122, 0, 201}, 122}, {{0, 0, 2}, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OnceExitStatus(c.Statuses.data(), int(c.Statuses.size())), c.Status);
}

// Ctrl-C and SIGTERM ask for a drain first and then a stop at once; a
// hang-up or SIGQUIT stops at once; anything during a stop at once kills.
TEST(SupervisorRules, EachSignalAsksForTheNextStepOfTheStop) {
    const struct {
        int Sig;
        StopStage Stage;
        StopAsk Ask;
    } cases[] = {
        {SIGINT, StopStage::Running, StopAsk::Drain},     {SIGTERM, StopStage::Running, StopAsk::Drain},
        {SIGHUP, StopStage::Running, StopAsk::AtOnce},    {SIGQUIT, StopStage::Running, StopAsk::AtOnce},
        {SIGINT, StopStage::Draining, StopAsk::AtOnce},   {SIGTERM, StopStage::Draining, StopAsk::AtOnce},
        {SIGHUP, StopStage::Draining, StopAsk::AtOnce},   {SIGINT, StopStage::AtOnce, StopAsk::Kill},
        {SIGTERM, StopStage::AtOnce, StopAsk::Kill},      {SIGHUP, StopStage::AtOnce, StopAsk::Kill},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StopAskedBy(c.Sig, c.Stage), c.Ask) << "signal " << c.Sig << " at stage " << int(c.Stage);
}

TEST(SupervisorRules, TheDrainHasItsTimeLimitAcrossTheClocksWrap) {
    const uint32_t t0 = 0xFFFFF000u;
    // The arguments are the drain's start, its limit and the present time. The clock wraps 4096 ms
    // after t0, far inside the 488000 ms, so the elapsed time has to be taken as an unsigned
    // difference.
    EXPECT_FALSE(DrainTimeUp(t0, 488000, t0));
    EXPECT_FALSE(DrainTimeUp(t0, 488000, t0 + 487999));
    EXPECT_TRUE(DrainTimeUp(t0, 488000, t0 + 488000));
    EXPECT_TRUE(DrainTimeUp(t0, 0, t0));  // --drain-timeout 0: no wait
}

// A finished drain is status 0; with --once the stations' outcomes count,
// and one the drain stopped before it found its device counts with the
// signal's status.
TEST(SupervisorRules, AFinishedDrainEndsWithZeroOrTheOnceStatus) {
    struct Case {
        bool Once;
        std::vector<OnceEnd> Ends;
        int Status;
    };
    // Each end says whether the station finished, and with what status. With --once a station that
    // did not finish counts as 143 in its place in the order: 0, unfinished, 201 gives 143, while
    // 122, unfinished gives 122. Without --once the result is 0 even after a 201.
    const Case cases[] = {
        {false, {{true, 201}, {false, 0}}, 0},
        {false, {}, 0},
        {true, {{true, 0}, {true, 0}}, 0},
        {true, {{true, 0}, {false, 0}, {true, 201}}, 143},
        {true, {{true, 122}, {false, 0}}, 122},
        {true, {{true, 0}, {true, 201}}, 201},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DrainedExitStatus(c.Once, c.Ends.data(), int(c.Ends.size()), 143), c.Status);
}

// ---- Frames -------------------------------------------------------------------------------
TEST(StationFrames, FramesComeWholeHoweverTheBytesArrive) {
    int fds[2];
    // The three small frames fit in the pipe's buffer, so one thread can send them all and then
    // take them out with a single read.
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_TRUE(SendFrame(fds[1], StationFrame::Pane, 1, "Programming", 11, 7));
    ASSERT_TRUE(SendFrame(fds[1], StationFrame::Alive, 0, nullptr, 0, 8));
    const StationState state = {StationPhase::Error, 201};
    // The largest 32-bit time checks that SentMs comes through in full; it is expected below as
    // 4294967295.
    ASSERT_TRUE(SendFrame(fds[1], StationFrame::State, 0, &state, sizeof state, 0xFFFFFFFFu));
    uint8_t bytes[256];
    const ssize_t n = read(fds[0], bytes, sizeof bytes);
    close(fds[0]);
    close(fds[1]);
    ASSERT_GT(n, 0);
    // The same bytes are fed one at a time, three at a time and all at once. Pieces of 3 cut
    // across headers and payloads, and the single piece holds several frames, so the reader must
    // both wait for the rest of a frame and give out more than one per feeding.
    for (size_t piece : {size_t(1), size_t(3), size_t(n)}) {
        FrameReader reader;
        std::vector<std::string> seen;
        for (size_t at = 0; at < size_t(n); at += piece) {
            ASSERT_TRUE(FeedFrames(&reader, bytes + at, std::min(piece, size_t(n) - at)));
            FrameHeader h;
            const uint8_t* payload;
            bool broken;
            // Taken in a loop, because one piece can complete several frames. False means either
            // that more bytes are needed or that the stream is broken, and broken tells which; it
            // has no value of its own here, so NextFrame has to set it.
            while (NextFrame(&reader, &h, &payload, &broken)) {
                const std::string at = " @" + std::to_string(h.SentMs);
                if (h.Kind == StationFrame::State) {
                    StationState s;
                    // Copied out, because a payload in a byte buffer need not be aligned for a
                    // StationState.
                    std::memcpy(&s, payload, sizeof s);
                    seen.push_back("state " + std::to_string(s.Value) + at);
                } else {
                    seen.push_back(std::to_string(int(h.Kind)) + "/" + std::to_string(h.Flag) + " " +
                                   std::string(reinterpret_cast<const char*>(payload), h.Length) + at);
                }
            }
            ASSERT_FALSE(broken);
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"1/1 Programming @7", "0/0  @8", "state 201 @4294967295"}))
            << piece;
    }
}

TEST(StationFrames, AFrameLongerThanAnyStationSendsIsBroken) {
    FrameReader reader;
    // Only the header is fed. The length alone, one above the limit, must condemn the frame; a
    // reader that first waited for the payload would report an incomplete frame and keep waiting.
    const FrameHeader h = {StationFrame::Pane, 0, 0, MaxFramePayload + 1, 0};
    ASSERT_TRUE(FeedFrames(&reader, reinterpret_cast<const uint8_t*>(&h), sizeof h));
    FrameHeader out;
    const uint8_t* payload;
    bool broken = false;
    EXPECT_FALSE(NextFrame(&reader, &out, &payload, &broken));
    EXPECT_TRUE(broken);
}

// ---- The log and the overview's rows ----------------------------------------------------
TEST(StationLog, PaneLinesArePrefixedAndChangingLinesPrintedWhenTheyChange) {
    // The last argument of StationLogWrite marks a line that changes in place. Such a line is held
    // until StationLogEndOfBatch, which prints the latest one, and prints nothing if only the
    // spinner has turned since the last print. So 1% is replaced by 2% within its batch.
    StationView v;
    v.Name = "/dev/pts/7";
    std::string out;
    out += StationLogWrite(v, "Device searching...", false);
    out += StationLogWrite(v, "Reconnect device please (/)", true);
    out += StationLogEndOfBatch(v);
    out += StationLogWrite(v, "Reconnect device please (-)", true);  // only the spinner turned
    out += StationLogEndOfBatch(v);
    out += StationLogWrite(v, "Programming, please wait (  1%)", true);
    out += StationLogWrite(v, "Programming, please wait (  2%)", true);  // one batch: the last one
    out += StationLogEndOfBatch(v);
    // A null text adds nothing to the log, not even an empty line with the prefix. The escape byte
    // in the next text comes out as a blank.
    out += StationLogWrite(v, nullptr, false);
    out += StationLogWrite(v, "Update done o.k.\x1b", false);
    EXPECT_EQ(out,
              "/dev/pts/7: Device searching...\n"
              "/dev/pts/7: Reconnect device please (/)\n"
              "/dev/pts/7: Programming, please wait (  2%)\n"
              "/dev/pts/7: Update done o.k. \n");
}

// ---- The overview ----------------------------------------------------------------
// The overview's short words for each state, and the mark that says what
// the technician has to do.
TEST(StationOverview, EveryStateIsWholeWordsWithItsMark) {
    struct Case {
        StationState State;
        const char* Text;
        const char* Mark;
    };
    // The second number depends on the phase: a percentage while programming, an outcome code
    // after an error. Code 122 asks for an unplug like a finished update, since nothing is wrong
    // with the device; the other codes ask for a check. A code without words of its own is shown
    // by its number.
    const Case cases[] = {
        {{StationPhase::Starting, 0}, "starting", ""},
        {{StationPhase::OpeningAdapter, 0}, "opening the adapter", ""},
        {{StationPhase::WaitingForAdapter, 0}, "waiting for the adapter", "PORT"},
        {{StationPhase::Searching, 0}, "searching for a device", ""},
        {{StationPhase::Identity, 0}, "reading the identity", ""},
        {{StationPhase::Programming, 45}, "programming 45 %", ""},
        {{StationPhase::Programming, 100}, "programming 100 %", ""},
        {{StationPhase::Done, 0}, "done, unplug the device", "UNPLUG"},
        {{StationPhase::Error, 122}, "up to date, unplug the device", "UNPLUG"},
        {{StationPhase::Error, 121}, "not in the catalogue, unplug the device", "CHECK"},
        {{StationPhase::Error, 2}, "failed 2: final record not acknowledged", "CHECK"},
        {{StationPhase::Error, 7}, "failed 7: identity not read", "CHECK"},
        {{StationPhase::Error, 201}, "failed 201: record not accepted", "CHECK"},
        {{StationPhase::Error, 300}, "interrupted, the device not updated", "CHECK"},
        {{StationPhase::Stopped, 0}, "stopped", ""},
        {{StationPhase::Error, 55}, "failed 55", "CHECK"},
        // Codes no attempt ends with: a silent repeat's, a step's.
        {{StationPhase::Error, 1}, "failed 1", "CHECK"},
        {{StationPhase::Error, 13}, "failed 13", "CHECK"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StateText(c.State), c.Text);
        // The overview's layout counts on this bound, so a new or longer wording has to stay
        // within StateTextWidth. The longest texts here have 39 characters.
        EXPECT_LE(int(StateText(c.State).size()), StateTextWidth) << c.Text;
        EXPECT_STREQ(AttentionWord(AttentionOf(c.State)), c.Mark) << c.Text;
    }
}

TEST(StationOverview, ANameIsItsLabelAnAllStationsSerialOrItsPortWithoutDev) {
    // The same view gains a serial and then a label, which shows the order of choice: a label
    // first, then the serial of a station found by --all, then the port without /dev/. The log
    // takes the label or the full port name and does not use the serial.
    StationView v;
    v.Name = "/dev/pts/7";
    EXPECT_EQ(ShownName(v), "pts/7");
    EXPECT_EQ(LogName(v), "/dev/pts/7");
    v.Name = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX9QZ-if00-port0";
    v.ByAll = true;
    std::strcpy(v.Serial, "A10KX9QZ");
    EXPECT_EQ(ShownName(v), "A10KX9QZ");
    v.Label = "bench-1";
    EXPECT_EQ(ShownName(v), "bench-1");
    EXPECT_EQ(LogName(v), "bench-1");
    // A name from outside cannot drive the terminal.
    StationView odd;
    // The backslash is escaped too, as \x5C, so a name that spells out an escape cannot be
    // mistaken for one made from a control byte.
    odd.Name = "/tmp/x\x1b[2J\\y";
    EXPECT_EQ(ShownName(odd), "/tmp/x\\x1B[2J\\x5Cy");
    EXPECT_EQ(LogName(odd), "/tmp/x\\x1B[2J\\x5Cy");
    std::strcpy(odd.Serial, "S\x07");
    odd.ByAll = true;
    EXPECT_EQ(ShownName(odd), "S\\x07");
}

// Three stations of the three kinds: a port, an --all adapter, a labelled port.
struct OverviewTest : ::testing::Test {
    // Only the first three are filled in. The views after them keep their defaults, and a test
    // that passes a larger count sets up the ones it needs.
    StationView Views[32];
    void SetUp() override {
        Views[0].Name = "/dev/pts/3";
        std::strcpy(Views[0].IdLine, "ID (02024:02001) H:1A01 B:0207 S:0212");
        Views[0].State = {StationPhase::Done, 0};
        Views[0].Outcomes[int(OutcomeClass::Done)] = 3;
        Views[0].Outcomes[int(OutcomeClass::UpToDate)] = 1;
        Views[1].Name = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KX9QZ-if00-port0";
        Views[1].ByAll = true;
        std::strcpy(Views[1].Serial, "A10KX9QZ");
        std::strcpy(Views[1].IdLine, "ID (02024:00007) H:2501 B:0207 S:0212");
        Views[1].State = {StationPhase::Programming, 45};
        Views[1].Outcomes[int(OutcomeClass::NotInCatalogue)] = 2;
        Views[1].Restarts = 1;
        Views[2].Name = "/dev/ttyUSB2";
        Views[2].Label = "bench-3 at the window";
        std::strcpy(Views[2].Serial, "FT9XQ2ZA");
        Views[2].State = {StationPhase::Error, 201};
        Views[2].Outcomes[int(OutcomeClass::Failed)] = 1;
        Views[2].Outcomes[int(OutcomeClass::Interrupted)] = 1;
    }
};

TEST_F(OverviewTest, At80By24EachStationTakesTwoLinesAndItsStateIsWhole) {
    // At 80 columns the state starts at offset 40, so even a state of 39 characters ends at 79 and
    // leaves the last column free. The second station has nothing but devices not in the
    // catalogue, so those words replace its two counts. Its line below has no adapter part,
    // because its name already is the adapter's serial. An interrupted attempt is not in FAILED
    // but in the totals.
    EXPECT_EQ(OverviewRows(Views, 3, 80, 24, false), (std::vector<std::string>{
        "         STATION           DONE FAILED  STATE",
        "! UNPLUG pts/3                3      0  done, unplug the device",
        "         ID (02024:02001) H:1A01 B:0207 S:0212",
        "         A10KX9QZ          not in cat.  programming 45 %",
        "         ID (02024:00007) H:2501 B:0207 S:0212",
        "! CHECK  ...at the window     0      1  failed 201: record not accepted",
        "         adapter FT9XQ2ZA",
        "3 stations: 3 done, 1 up to date, 2 not in the catalogue, 1 failed,",
        "  1 interrupted, 1 restart",
    }));
}

// A station with a scanner shows the serial its next attempt takes: in a
// UNIT column of the wide table, after the adapter on the line under it
// when narrow; "-" before the first scan. A station without one shows none.
TEST_F(OverviewTest, AScannedSerialIsShownWithItsStation) {
    Views[0].HasScanner = true;
    std::strcpy(Views[0].UnitSerial, "SN-0042");
    Views[2].HasScanner = true;
    const auto wide = OverviewRows(Views, 3, 160, 24, false);
    ASSERT_GE(wide.size(), 4u);
    EXPECT_NE(wide[0].find("ADAPTER   UNIT     DONE"), std::string::npos) << wide[0];
    EXPECT_NE(wide[1].find("  SN-0042  "), std::string::npos) << wide[1];
    EXPECT_EQ(wide[2].find("SN-0042"), std::string::npos) << wide[2];
    EXPECT_NE(wide[3].find("FT9XQ2ZA  -        "), std::string::npos) << wide[3];
    const auto narrow = OverviewRows(Views, 3, 80, 24, false);
    ASSERT_GE(narrow.size(), 7u);
    // Row 0 is the header and each station takes two rows, so the lines under the three stations
    // are rows 2, 4 and 6.
    EXPECT_EQ(narrow[2], "         ID (02024:02001) H:1A01 B:0207 S:0212  unit SN-0042");
    EXPECT_EQ(narrow[4], "         ID (02024:00007) H:2501 B:0207 S:0212");
    EXPECT_EQ(narrow[6], "         adapter FT9XQ2ZA  unit -");
}

// Below 80 columns the line under a station keeps what fits whole: the
// identity without the adapter, then neither; the terminal never gets a
// line to wrap.
TEST_F(OverviewTest, BelowEightyColumnsTheIdentityLineKeepsOnlyWholeParts) {
    // Gives the first station an adapter beside its identity, so that it has two parts to lose one
    // after the other.
    std::strcpy(Views[0].Serial, "ZS000001");
    // The indent is 9 characters, the identity 37 and the adapter part with its two blanks 18, in
    // all 64, which needs 65 columns since the last stays free. So at 64 the adapter goes, at 47
    // the identity just fits in 46, and at 46 it gives way to the shorter adapter. An empty line
    // is still a row, so the rows keep their places.
    const struct {
        int Columns;
        std::vector<std::string> Lines;  // under each of the three stations
    } cases[] = {
        {80, {"         ID (02024:02001) H:1A01 B:0207 S:0212  adapter ZS000001",
              "         ID (02024:00007) H:2501 B:0207 S:0212", "         adapter FT9XQ2ZA"}},
        {64, {"         ID (02024:02001) H:1A01 B:0207 S:0212", "         ID (02024:00007) H:2501 B:0207 S:0212",
              "         adapter FT9XQ2ZA"}},
        {47, {"         ID (02024:02001) H:1A01 B:0207 S:0212", "         ID (02024:00007) H:2501 B:0207 S:0212",
              "         adapter FT9XQ2ZA"}},
        {46, {"         adapter ZS000001", "", "         adapter FT9XQ2ZA"}},
        {20, {"", "", ""}},
    };
    for (const auto& c : cases) {
        const auto rows = OverviewRows(Views, 3, c.Columns, 24, false);
        ASSERT_GE(rows.size(), 7u) << c.Columns;
        EXPECT_EQ((std::vector<std::string>{rows[2], rows[4], rows[6]}), c.Lines) << c.Columns << " columns";
        for (const auto& row : rows) EXPECT_LT(int(row.size()), c.Columns) << row;
    }
}

// Narrower than the longest state needs, a state keeps its first words whole.
TEST_F(OverviewTest, BelowSeventyOneColumnsAStateKeepsItsFirstWordsWhole) {
    // Here the name has 8 characters and the state starts at offset 32. At 60 columns 59 can be
    // used: "failed 201: record not" ends at 54, and "accepted" would reach 63. At 32 columns
    // there is no room for a state, and the row ends after the counts without trailing blanks.
    const struct {
        int Columns;
        std::string Row;  // the third station's
    } cases[] = {
        {71, "! CHECK  ...indow     0      1  failed 201: record not accepted"},
        {60, "! CHECK  ...indow     0      1  failed 201: record not"},
        {52, "! CHECK  ...indow     0      1  failed 201: record"},
        {46, "! CHECK  ...indow     0      1  failed 201:"},
        {40, "! CHECK  ...indow     0      1  failed"}, {32, "! CHECK  ...indow     0      1"},
    };
    for (const auto& c : cases) {
        const auto rows = OverviewRows(Views, 3, c.Columns, 24, false);
        ASSERT_GE(rows.size(), 6u) << c.Columns;
        EXPECT_EQ(rows[5], c.Row) << c.Columns << " columns";
    }
}

// The wide table needs one row for a station, with identity and adapter in columns of their own.
// The station named by its serial leaves the ADAPTER column blank, and the names are shortened to
// 8 characters, keeping their end.
TEST_F(OverviewTest, From120ColumnsARowHoldsItsIdentityAndAdapter) {
    EXPECT_EQ(OverviewRows(Views, 3, 120, 30, false), (std::vector<std::string>{
        "         STATION   ADAPTER   DONE FAILED  DEVICE                                 STATE",
        "! UNPLUG pts/3                  3      0  ID (02024:02001) H:1A01 B:0207 S:0212  done, unplug the device",
        "         A10KX9QZ            not in cat.  ID (02024:00007) H:2501 B:0207 S:0212  programming 45 %",
        "! CHECK  ...indow  FT9XQ2ZA     0      1                                         failed 201: record not accepted",
        "3 stations: 3 done, 1 up to date, 2 not in the catalogue, 1 failed, 1 interrupted, 1 restart",
    }));
}

TEST_F(OverviewTest, EightStationsFit100By30WithEveryStateWhole) {
    for (int i = 3; i < 8; ++i) {
        // The five further stations repeat the first three with their names and identities, and
        // all get the state with one of the longest texts.
        Views[i] = Views[i % 3];
        Views[i].State = {StationPhase::Error, 121};
    }
    const auto rows = OverviewRows(Views, 8, 100, 30, false);
    // A header, two rows for each of 8 stations, and the totals, which fit in one row at this
    // width: 18 in all.
    ASSERT_EQ(rows.size(), 1u + 2 * 8 + 1);
    for (const auto& row : rows) EXPECT_LE(row.size(), 99u) << row;
    for (int i = 0; i < 8; ++i) {
        // Station i has its main row at 1 + 2 * i, so station 7 is at row 15. The row must end
        // with the whole state text.
        const std::string& row = rows[size_t(1 + 2 * i)];
        const std::string state = StateText(Views[i].State);
        EXPECT_EQ(row.substr(row.size() - state.size()), state) << row;
        EXPECT_EQ(row[0] == '!', AttentionOf(Views[i].State) != Attention::None) << row;
    }
}

TEST_F(OverviewTest, MoreStationsThanRowsStayATableOfShortRowsMarkedFirst) {
    // Station 20 and station 31 get states that need the technician, far down the list, to see
    // them moved up among the first rows.
    for (int i = 3; i < 32; ++i) {
        Views[i].Name = i == 20 ? "/dev/pts/20" : "/dev/pts/x";
        Views[i].State = i == 20 ? StationState{StationPhase::WaitingForAdapter, 0}
                                 : StationState{StationPhase::Searching, 0};
    }
    Views[31].State = {StationPhase::Done, 0};
    const auto rows = OverviewRows(Views, 32, 80, 24, false);
    // Of the 23 rows one is the header, 19 are stations, one counts the rest (19 + 13 = 32) and
    // two are totals. With so many stations the identity lines are dropped. The marked stations 0,
    // 2, 20 and 31 come first in their own order, then the others from station 1 on.
    ASSERT_EQ(rows.size(), 23u);  // the cursor rests on the last row
    EXPECT_EQ(rows[0], "         STATION           DONE FAILED  STATE");
    EXPECT_EQ(rows[1], "! UNPLUG pts/3                3      0  done, unplug the device");
    EXPECT_EQ(rows[2], "! CHECK  ...at the window     0      1  failed 201: record not accepted");
    EXPECT_EQ(rows[3], "! PORT   pts/20               0      0  waiting for the adapter");
    EXPECT_EQ(rows[4], "! UNPLUG pts/x                0      0  done, unplug the device");
    EXPECT_EQ(rows[5], "         A10KX9QZ          not in cat.  programming 45 %");
    EXPECT_EQ(rows[20], "         ... 13 more stations");
    EXPECT_EQ(rows[21], "32 stations: 3 done, 1 up to date, 2 not in the catalogue, 1 failed,");
    // Too few rows even for the marked ones: those not shown are counted.
    const auto tiny = OverviewRows(Views, 32, 80, 6, false);
    // Of 5 rows the header, the count and two rows of totals leave one for a station. Four are
    // marked, so 3 of the 31 not shown are.
    ASSERT_EQ(tiny.size(), 5u);
    EXPECT_EQ(tiny[1], "! UNPLUG pts/3                3      0  done, unplug the device");
    EXPECT_EQ(tiny[2], "         ... 31 more stations, 3 of them marked");
}

// While station mode drains, a unit in progress is being finished, a
// station that ended without a unit is stopped, the totals say why.
TEST_F(OverviewTest, WhileDrainingUnitsAreFinishingAndTheRestStopped) {
    // The third station stands for one that ended during the drain: it loses its mark but keeps
    // its counts.
    Views[2].State = {StationPhase::Stopped, 0};
    for (int i = 0; i < 3; ++i) Views[i].Draining = true;
    EXPECT_EQ(OverviewRows(Views, 3, 80, 24, false), (std::vector<std::string>{
        "         STATION           DONE FAILED  STATE",
        "! UNPLUG pts/3                3      0  done, unplug the device",
        "         ID (02024:02001) H:1A01 B:0207 S:0212",
        "         A10KX9QZ          not in cat.  finishing: programming 45 %",
        "         ID (02024:00007) H:2501 B:0207 S:0212",
        "         ...at the window     0      1  stopped",
        "         adapter FT9XQ2ZA",
        "3 stations: 3 done, 1 up to date, 2 not in the catalogue, 1 failed,",
        "  1 interrupted, 1 restart",
        "stopping after the units in progress (a second Ctrl-C stops at once)",
    }));
    Views[1].State = {StationPhase::Identity, 0};
    EXPECT_EQ(RowStateText(Views[1]), "finishing: reading the identity");
    EXPECT_LE(int(RowStateText(Views[1]).size()), StateTextWidth);
    Views[1].State = {StationPhase::Searching, 0};
    EXPECT_EQ(RowStateText(Views[1]), "searching for a device");  // it stops at once
    // Too narrow for the whole line: its first part.
    const auto narrow = TotalsRows(Views, 3, 60);
    EXPECT_EQ(narrow.back(), "stopping after the units in progress");
    Views[1].Draining = false;
    EXPECT_EQ(AttentionLogLine(Views[0]), "! UNPLUG /dev/pts/3: done, unplug the device\n");
}

TEST_F(OverviewTest, ColourMarksOnlyTheAttentionWords) {
    const auto plain = OverviewRows(Views, 3, 80, 24, false);
    const auto coloured = OverviewRows(Views, 3, 80, 24, true);
    ASSERT_EQ(plain.size(), coloured.size());
    // The colour codes enclose just the mark's word, 8 characters for "! UNPLUG" in bold green and
    // 7 for "! CHECK" in bold red. The codes add bytes but no visible width, so the rest of the
    // row must equal the plain one.
    EXPECT_EQ(coloured[1], "\x1b[1;32m! UNPLUG\x1b[0m" + plain[1].substr(8));
    EXPECT_EQ(coloured[5], "\x1b[1;31m! CHECK\x1b[0m" + plain[5].substr(7));
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i].find('\x1b'), std::string::npos) << plain[i];
        if (i != 1 && i != 5) {
            EXPECT_EQ(coloured[i], plain[i]);
        }
    }
}

TEST_F(OverviewTest, TheSummaryGivesEachStationsAttemptsByOutcomeClass) {
    // 3723000 ms are 3723 s: one hour, two minutes and three seconds. A name too long for its
    // column keeps its end, and TOTAL adds up each column.
    EXPECT_EQ(SummaryText(Views, 3, 80, 3723000),
              "Summary of 3 stations after 1:02:03\n"
              "STATION       DONE  UP TO DATE  NOT IN CATALOGUE  FAILED  INTERRUPTED  RESTARTS\n"
              "pts/3            3           1                 0       0            0         0\n"
              "A10KX9QZ         0           0                 2       0            0         1\n"
              "...he window     0           0                 0       1            1         0\n"
              "TOTAL            3           1                 2       1            1         1\n");
}

TEST(StationLog, AStationThatNeedsTheTechnicianGetsAMarkedLine) {
    StationView v;
    v.Name = "/dev/pts/7";
    v.State = {StationPhase::Programming, 12};
    // A state that asks nothing of the technician gives an empty text, which adds nothing when
    // joined to the log.
    EXPECT_EQ(AttentionLogLine(v), "");
    v.State = {StationPhase::Done, 0};
    EXPECT_EQ(AttentionLogLine(v), "! UNPLUG /dev/pts/7: done, unplug the device\n");
    v.Label = "bench-1";
    v.State = {StationPhase::Error, 7};
    EXPECT_EQ(AttentionLogLine(v), "! CHECK bench-1: failed 7: identity not read\n");
    EXPECT_EQ(LogLine(v, "Update error. Try again please."), "bench-1: Update error. Try again please.\n");
}

// ---- Ports ---------------------------------------------------------------------------------
struct StationPortsTest : ::testing::Test {
    // A made-up /sys and /dev under one scratch folder, so the search for adapters sees the ports
    // a test adds and none of the machine's own.
    fs::path Root;
    std::string SysRoot, DevRoot;
    std::vector<int> Masters;

    void SetUp() override {
        char dir[] = "/tmp/zepran-ports-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        Root = dir;
        SysRoot = (Root / "sys").string();
        DevRoot = (Root / "dev").string();
        fs::create_directories(Root / "sys/class/tty");
        fs::create_directories(Root / "dev/serial/by-id");
        SetTtySystemRoots(SysRoot.c_str(), DevRoot.c_str());
    }
    void TearDown() override {
        // The roots are put back first, because the strings they were set from and the folders
        // they name go away with the fixture.
        SetTtySystemRoots("/sys", "/dev");
        for (int fd : Masters) close(fd);
        fs::remove_all(Root);
    }
    // A pseudo-terminal's slave path, standing for an adapter's device node.
    std::string Pty() {
        // The slave end can be closed at once, since only its path is needed. The node exists as
        // long as the master is open, so the master is kept in Masters until TearDown.
        int master, slave;
        char name[64];
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        close(slave);
        Masters.push_back(master);
        return name;
    }
    void AddUsbPort(const std::string& name, const std::string& product, const std::string& serial, bool byId,
                    const std::string& vendor = "0403", const std::string& productId = "6001") {
        // Lays a port out as sysfs does: the vendor, product and serial files lie two folders
        // above the one the tty's device link leads to, so the search has to climb from the port
        // to its USB device.
        const fs::path usb = Root / "sys/devices/usb1" / ("1-" + name);
        const fs::path port = usb / (name + "-if") / name;
        fs::create_directories(port);
        std::ofstream(usb / "idVendor") << vendor << "\n";
        std::ofstream(usb / "idProduct") << productId << "\n";
        std::ofstream(usb / "product") << product << "\n";
        std::ofstream(usb / "serial") << serial << "\n";
        fs::create_directories(Root / "sys/class/tty" / name);
        fs::create_directory_symlink(port, Root / "sys/class/tty" / name / "device");
        // The name under the made-up /dev leads to a real pseudo-terminal, so following it ends at
        // a character device as with a real adapter.
        fs::create_symlink(Pty(), Root / "dev" / name);
        if (byId)
            fs::create_symlink("../../" + name,
                               Root / "dev/serial/by-id" / ("usb-FTDI_" + serial + "-if00-port0"));
    }
};

TEST_F(StationPortsTest, AllFindsEveryFt232rByProductStringNamedByItsByIdPath) {
    AddUsbPort("ttyUSB0", "FT232R USB UART", "B2", true);
    AddUsbPort("ttyUSB1", "FT231X USB UART", "C3", true);  // the FT232R's IDs, another chip's description: not ours
    AddUsbPort("ttyUSB2", "FT232R USB UART", "A1", true);
    AddUsbPort("ttyUSB3", "FT232R USB UART", "D4", false);  // udev made no by-id link
    AddUsbPort("ttyUSB4", "FT232R USB UART", "C0", true, "1d50", "6150");  // a maker's own IDs: ours
    FoundAdapter found[8];
    // Of the five ports one is left out for its product text, although its IDs are the usual ones.
    // The one with other IDs is found, so the text decides and the IDs do not.
    ASSERT_EQ(FindAdapters(found, 8), 4);
    // The results come in the order of their names, not in the order the ports were added: A1, B2,
    // C0, then the port without a by-id link, as "/serial" sorts before "/ttyUSB3".
    EXPECT_EQ(std::string(found[0].Name), DevRoot + "/serial/by-id/usb-FTDI_A1-if00-port0");
    EXPECT_STREQ(found[0].Serial, "A1");
    EXPECT_EQ(std::string(found[1].Name), DevRoot + "/serial/by-id/usb-FTDI_B2-if00-port0");
    EXPECT_EQ(std::string(found[2].Name), DevRoot + "/serial/by-id/usb-FTDI_C0-if00-port0");
    EXPECT_EQ(std::string(found[3].Name), DevRoot + "/ttyUSB3");
    EXPECT_STREQ(found[3].Serial, "D4");
    // The second argument is the room in the array. With space for one, the result is the number
    // stored, not the four that exist.
    EXPECT_EQ(FindAdapters(found, 1), 1);
}

TEST_F(StationPortsTest, TwoPathsToOneDeviceAreOnePort) {
    const std::string a = Pty(), b = Pty();
    const fs::path link = Root / "dev/link";
    fs::create_symlink(a, link);
    const std::string missing = (Root / "dev/ttyUSB9").string();
    EXPECT_TRUE(SamePort(a.c_str(), link.c_str()));
    EXPECT_TRUE(SamePort(a.c_str(), a.c_str()));
    EXPECT_FALSE(SamePort(a.c_str(), b.c_str()));
    // Paths that lead to no device can still be compared by their text, so the same missing port
    // given twice counts as one.
    EXPECT_TRUE(SamePort(missing.c_str(), missing.c_str()));
    EXPECT_FALSE(SamePort(missing.c_str(), a.c_str()));
}

}  // namespace
