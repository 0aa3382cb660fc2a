// Following record files: what the sources name, whole lines only, and a
// file cut back, rewritten or rotated told from one that grew.
#include "ship/record_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ship/record_line.h"

namespace {
struct Folder {
    std::string Path;
    Folder() {
        char name[] = "/tmp/zepran-ship-files-XXXXXX";
        Path = mkdtemp(name);
    }
    ~Folder() { EXPECT_EQ(std::system(("rm -rf '" + Path + "'").c_str()), 0); }
    std::string operator/(const std::string& name) const { return Path + "/" + name; }
};

void Write(const std::string& path, const std::string& text, bool append = true) {
    std::ofstream(path, append ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary) << text;
}

FileIdentity IdOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

TrackedFile Open(const std::string& path) {
    TrackedFile f;
    const LineError e = OpenTracked(path, IdOf(path), &f);
    EXPECT_FALSE(e) << e.Text();
    AnchorAt(f.Fd, 0, &f.Shipped.Anchor);
    return f;
}

// A batch's lines point into its bytes: it is filled where it stays.
void ReadInto(const TrackedFile& f, LineBatch* b) {
    const LineError e = ReadBatch(f.Fd, f.Shipped, b);
    EXPECT_FALSE(e) << e.Text();
}

LineBatch Read(const TrackedFile& f) {
    LineBatch b;
    ReadInto(f, &b);
    return b;  // its lines are not to be read: only its size and where it ends
}
}  // namespace

TEST(ShipRecordFiles, SourcesNameFilesAndTheJsonlFilesOfFolders) {
    Folder d;
    mkdir((d / "records").c_str(), 0755);
    Write(d / "one.jsonl", "");
    Write(d / "records/a.jsonl", "");
    Write(d / "records/b.jsonl", "");
    Write(d / "records/notes.txt", "");
    mkdir((d / "records/sub.jsonl").c_str(), 0755);
    std::map<std::string, LineError> problems;
    const auto named = NamedFiles({d / "one.jsonl", d / "records", d / "missing.jsonl", "/dev/null"}, &problems);
    std::set<std::string> paths;
    for (const auto& [id, path] : named) paths.insert(path);
    EXPECT_EQ(paths, (std::set<std::string>{d / "one.jsonl", d / "records/a.jsonl", d / "records/b.jsonl"}));
    EXPECT_EQ(problems[d / "missing.jsonl"].Message, "does not exist (yet)");
    EXPECT_EQ(problems["/dev/null"].Message, "is neither a regular file nor a folder");
    EXPECT_EQ(problems["/dev/null"].Text(), "/dev/null: is neither a regular file nor a folder");
    EXPECT_EQ(problems.size(), 2u);
}

TEST(ShipRecordFiles, ABatchIsTheWholeLinesAndALastLineWaitsForItsEnd) {
    Folder d;
    Write(d / "r.jsonl", "first\nsecond\r\nthird, still being wri");
    TrackedFile f = Open(d / "r.jsonl");
    f.Shipped.Lines = 0;
    LineBatch b;
    ReadInto(f, &b);
    ASSERT_EQ(b.Lines.size(), 2u);
    EXPECT_EQ(b.Lines[0].Text, "first");
    EXPECT_EQ(b.Lines[0].Offset, 0);
    EXPECT_EQ(b.Lines[0].Number, 1);
    EXPECT_EQ(b.Lines[1].Text, "second\r");
    EXPECT_EQ(b.Lines[1].Offset, 6);
    EXPECT_EQ(b.Lines[1].Number, 2);
    EXPECT_EQ(b.After.Position, 14);
    EXPECT_EQ(b.After.Lines, 2);
    f.Shipped = b.After;
    EXPECT_TRUE(Read(f).Lines.empty());
    Write(d / "r.jsonl", "tten\n");
    ReadInto(f, &b);
    ASSERT_EQ(b.Lines.size(), 1u);
    EXPECT_EQ(b.Lines[0].Text, "third, still being written");
    EXPECT_EQ(b.Lines[0].Number, 3);
    CloseTracked(&f);
}

TEST(ShipRecordFiles, ALineLongerThanABatchIsFoundToItsEndAndCut) {
    Folder d;
    const std::string huge(MaxBatchBytes + 100, 'x');
    Write(d / "r.jsonl", "a\n" + huge + "\nb\n");
    TrackedFile f = Open(d / "r.jsonl");
    LineBatch b;
    ReadInto(f, &b);
    ASSERT_EQ(b.Lines.size(), 1u);
    f.Shipped = b.After;
    ReadInto(f, &b);
    ASSERT_EQ(b.Lines.size(), 1u);
    EXPECT_EQ(b.Lines[0].Length, int64_t(huge.size()));
    EXPECT_EQ(b.Lines[0].Text.size(), MaxShippedLine);
    EXPECT_EQ(b.After.Position, int64_t(2 + huge.size() + 1));
    f.Shipped = b.After;
    ReadInto(f, &b);
    ASSERT_EQ(b.Lines.size(), 1u);
    EXPECT_EQ(b.Lines[0].Text, "b");
    EXPECT_EQ(b.Lines[0].Number, 3);
    CloseTracked(&f);
}

TEST(ShipRecordFiles, AFileCutBackOrRewrittenIsToldFromOneThatGrew) {
    Folder d;
    Write(d / "r.jsonl", "one\ntwo\n");
    TrackedFile f = Open(d / "r.jsonl");
    EXPECT_EQ(LookAtFile(&f, 1), FileChange::Grown);
    f.Shipped = Read(f).After;
    EXPECT_EQ(LookAtFile(&f, 2), FileChange::Unchanged);
    Write(d / "r.jsonl", "three\n");
    EXPECT_EQ(LookAtFile(&f, 3), FileChange::Grown);
    EXPECT_EQ(f.LastGrowthMs, 3);
    // Cut back below what was shipped (copy and truncate).
    Write(d / "r.jsonl", "new\n", false);
    EXPECT_EQ(LookAtFile(&f, 4), FileChange::Rewritten);
    // Rewritten with other bytes before the position, and longer than it.
    Write(d / "r.jsonl", "ONE\nTWO\nthree\n", false);
    EXPECT_EQ(LookAtFile(&f, 5), FileChange::Rewritten);
    EXPECT_FALSE(StillHoldsShipped(f, f.Shipped));
    // The same bytes again: the shipped position holds.
    Write(d / "r.jsonl", "one\ntwo\nthree\nfour\n", false);
    EXPECT_EQ(LookAtFile(&f, 6), FileChange::Grown);
    EXPECT_TRUE(StillHoldsShipped(f, f.Shipped));
    CloseTracked(&f);
}

TEST(ShipRecordFiles, ARotatedFileKeepsItsIdentityAndTheNewFileAtThePathHasItsOwn) {
    Folder d;
    Write(d / "r.jsonl", "one\n");
    TrackedFile f = Open(d / "r.jsonl");
    const FileIdentity before = f.Id;
    ASSERT_EQ(rename((d / "r.jsonl").c_str(), (d / "r-1.jsonl").c_str()), 0);
    Write(d / "r-1.jsonl", "two\n");  // a line its writer had under way
    Write(d / "r.jsonl", "three\n");  // the writer's new file
    std::map<std::string, LineError> problems;
    const auto named = NamedFiles({d / "r.jsonl"}, &problems);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_NE(named.begin()->first, before);
    const auto folder = NamedFiles({d.Path}, &problems);
    ASSERT_EQ(folder.count(before), 1u);
    EXPECT_EQ(folder.at(before), d / "r-1.jsonl");
    LineBatch b;
    ReadInto(f, &b);
    ASSERT_EQ(b.Lines.size(), 2u);
    EXPECT_EQ(b.Lines[1].Text, "two");
    TrackedFile other;
    const LineError e = OpenTracked(d / "r.jsonl", before, &other);
    EXPECT_EQ(e.Kind, LineErrorKind::File);
    EXPECT_EQ(e.Message, "changed while it was opened");
    CloseTracked(&f);
}
