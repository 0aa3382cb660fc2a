// The job file of station mode: its lines and what each makes of the job's
// texts, the files it refuses, and when a change is read (on made-up looks).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/station/job_file.h"

namespace fs = std::filesystem;

namespace {

const JobTexts Options = {"jd", "", "W-7"};  // --operator jd --work-order W-7

}  // namespace

void PrintTo(const JobTexts& t, std::ostream* os) { *os << "{" << t.Operator << "|" << t.Lot << "|" << t.WorkOrder << "}"; }

namespace {

TEST(JobFile, EachKeyGivesItsTextAndOneLeftOutKeepsTheOptions) {
    const struct {
        std::string Text;
        JobTexts Texts;
    } cases[] = {
        {"", Options},
        {"operator = anna\n", {"anna", "", "W-7"}},
        {"lot=L-2026-51\nwork_order = \n", {"jd", "L-2026-51", ""}},  // an empty value: none
        {"  operator\t=\tanna maria  \r\nlot = a=b\r\n", {"anna maria", "a=b", "W-7"}},
        {"# shift B\n\n   \n# lot = x\nwork_order = WO 8\n", {"jd", "", "WO 8"}},
        {"operator = anna", {"anna", "", "W-7"}},  // no line feed at the end
        {"lot = " + std::string(64, '~') + "\n", {"jd", std::string(64, '~'), "W-7"}},
    };
    for (const auto& c : cases) {
        JobTexts texts;
        std::string why;
        EXPECT_TRUE(ParseJobFile(c.Text, Options, &texts, &why)) << c.Text << ": " << why;
        EXPECT_EQ(texts, c.Texts) << c.Text;
    }
}

TEST(JobFile, AMalformedLineIsNamedAndNothingOfTheFileIsTaken) {
    const struct {
        std::string Text;
        const char* Why;
    } cases[] = {
        {"operator = anna\nlot L-2\n", "line 2: not a key = value line"},
        {"operators = anna\n", "line 1: unknown key 'operators' (operator, lot or work_order)"},
        {"\x1b[2J = x\n", "line 1: unknown key '\\x1B[2J' (operator, lot or work_order)"},
        {"lot = a\nlot = b\n", "line 2: lot given twice"},
        {"lot = " + std::string(65, 'x') + "\n", "line 1: lot takes at most 64 printable ASCII characters"},
        {"operator = tab\there\n", "line 1: operator takes at most 64 printable ASCII characters"},
        {"work_order = caf\xE9\n", "line 1: work_order takes at most 64 printable ASCII characters"},
    };
    for (const auto& c : cases) {
        JobTexts texts = {"unchanged", "unchanged", "unchanged"};
        std::string why;
        EXPECT_FALSE(ParseJobFile(c.Text, Options, &texts, &why)) << c.Text;
        EXPECT_EQ(why, c.Why);
        EXPECT_EQ(texts.Operator, "unchanged");
    }
}

TEST(JobFile, OnlyASmallRegularFileIsRead) {
    char dir[] = "/tmp/zepran-job-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/job";
    JobTexts texts;
    std::string why;
    EXPECT_FALSE(ReadJobFile(path.c_str(), Options, &texts, &why));
    EXPECT_EQ(why, "cannot be read: No such file or directory");
    std::ofstream(path) << "lot = L-9\n";
    EXPECT_TRUE(ReadJobFile(path.c_str(), Options, &texts, &why)) << why;
    EXPECT_EQ(texts, (JobTexts{"jd", "L-9", "W-7"}));
    std::ofstream(path) << "lot = L-9\n" << std::string(MaxJobFileSize, '#');
    EXPECT_FALSE(ReadJobFile(path.c_str(), Options, &texts, &why));
    EXPECT_EQ(why, "is larger than 4096 bytes: no job file");
    std::ofstream(path) << "lot L-9\n";
    EXPECT_FALSE(ReadJobFile(path.c_str(), Options, &texts, &why));
    EXPECT_EQ(why, "is refused: line 1: not a key = value line");
    EXPECT_FALSE(ReadJobFile(dir, Options, &texts, &why));
    EXPECT_EQ(why, "is not a regular file");
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ReadJobFile(fifo.c_str(), Options, &texts, &why));  // and does not wait for a writer
    EXPECT_EQ(why, "is not a regular file");
    fs::remove_all(dir);
}

TEST(JobFile, TheJobIsSaidWithItsTextsEscaped) {
    EXPECT_EQ(JobTextsText({"jd", "", "W\\7"}), "operator jd, lot none, work order W\\x5C7");
}

// A change is read once a look finds the file as the one before it did, so
// that a file still being written is not read half-way; a file that went
// away is said once; nothing is read again while nothing changes.
TEST(JobFileWatch, AChangeIsReadOnceItHasHeldStill) {
    FileStamp a;
    a.Exists = true;
    a.Inode = 7;
    a.Size = 20;
    a.ModifiedNs = 1000;
    FileStamp growing = a, written = a, renamed = a;
    growing.Size = 25;
    written.Size = 31;
    written.ModifiedNs = 2000;
    renamed.Inode = 8;  // an editor's save: a new file put in its place
    const FileStamp gone;

    JobFileWatch w;
    w.Last = a;  // read at the start
    EXPECT_EQ(NextJobFileLook(&w, a), JobFileDue::Nothing);
    EXPECT_EQ(NextJobFileLook(&w, growing), JobFileDue::Nothing);
    EXPECT_EQ(NextJobFileLook(&w, written), JobFileDue::Nothing);
    EXPECT_EQ(NextJobFileLook(&w, written), JobFileDue::Read);
    EXPECT_EQ(NextJobFileLook(&w, written), JobFileDue::Nothing);
    EXPECT_EQ(NextJobFileLook(&w, renamed), JobFileDue::Nothing);
    EXPECT_EQ(NextJobFileLook(&w, renamed), JobFileDue::Read);
    EXPECT_EQ(NextJobFileLook(&w, gone), JobFileDue::Gone);
    EXPECT_EQ(NextJobFileLook(&w, gone), JobFileDue::Nothing);
    EXPECT_EQ(NextJobFileLook(&w, a), JobFileDue::Nothing);
    EXPECT_EQ(NextJobFileLook(&w, a), JobFileDue::Read);  // back
}

}  // namespace
