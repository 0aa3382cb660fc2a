// Following record files: what the sources name, whole lines only, and a
// file cut back, rewritten or rotated told from one that grew.
#include "ship/record_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ship/record_line.h"

namespace {
// A folder of its own for each test, removed with all it holds when the test's scope ends, also
// when an ASSERT leaves the test early.
struct Folder {
    std::string Path;
    Folder() {
        char name[] = "/tmp/zepran-ship-files-XXXXXX";
        Path = mkdtemp(name);
    }
    ~Folder() { EXPECT_EQ(std::system(("rm -rf '" + Path + "'").c_str()), 0); }
    std::string operator/(const std::string& name) const { return Path + "/" + name; }
};

// Appends by default, as a record grows. Without append the file is emptied in place, so it keeps
// its inode and an open descriptor sees the new bytes. The temporary stream closes at the end of
// the statement, so the text is in the file before the next look.
void Write(const std::string& path, const std::string& text, bool append = true) {
    std::ofstream(path, append ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary) << text;
}

// stat follows symbolic links, so the identity of a link's path would be that of its target.
FileIdentity IdOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// Opens the file as a source named directly, with the anchor set at position 0, as for a file of
// which nothing has shipped. The caller closes it with CloseTracked.
TrackedFile Open(const std::string& path) {
    TrackedFile f;
    const LineError e = OpenTracked(path, IdOf(path), false, &f);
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
    // A folder whose name ends in .jsonl is neither taken as a file nor reported as a problem, and
    // the same goes for notes.txt.
    mkdir((d / "records/sub.jsonl").c_str(), 0755);
    const SourceLook look = NamedFiles({d / "one.jsonl", d / "records", d / "missing.jsonl", "/dev/null"});
    // A copy, since operator[] needs a map it may change. It would add an entry for a missing key,
    // so the count below means something only together with the messages.
    auto problems = look.Problems;
    std::set<std::string> paths;
    for (const auto& [id, named] : look.Files) paths.insert(named.Path);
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
    // Only the newline is taken off; a carriage return stays in the text, and the offsets count
    // it.
    EXPECT_EQ(b.Lines[1].Text, "second\r");
    EXPECT_EQ(b.Lines[1].Offset, 6);
    EXPECT_EQ(b.Lines[1].Number, 2);
    // "first\n" is 6 bytes and "second\r\n" is 8, so the position is 14, where the unfinished
    // third line starts.
    EXPECT_EQ(b.After.Position, 14);
    EXPECT_EQ(b.After.Lines, 2);
    // Reading does not move the file's own position: the caller takes over After, and without this
    // step the next batch would start with "first" again.
    f.Shipped = b.After;
    EXPECT_TRUE(Read(f).Lines.empty());
    Write(d / "r.jsonl", "tten\n");
    ReadInto(f, &b);
    ASSERT_EQ(b.Lines.size(), 1u);
    EXPECT_EQ(b.Lines[0].Text, "third, still being written");
    // Numbers go on from Shipped.Lines, which is 2 here, so the line finished later is number 3.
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
    // The first batch ends after "a", because the end of the huge line lies beyond MaxBatchBytes.
    ASSERT_EQ(b.Lines.size(), 1u);
    f.Shipped = b.After;
    ReadInto(f, &b);
    ASSERT_EQ(b.Lines.size(), 1u);
    // Length tells the line's full size although Text stops at MaxShippedLine, so a cut can be
    // seen from the two.
    EXPECT_EQ(b.Lines[0].Length, int64_t(huge.size()));
    EXPECT_EQ(b.Lines[0].Text.size(), MaxShippedLine);
    // The position passes the whole line, not just the part kept: 2 bytes of "a\n", the huge line
    // and its newline.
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
    // From here on 8 bytes count as shipped, "one\ntwo\n"; the looks below are judged against that
    // position.
    f.Shipped = Read(f).After;
    EXPECT_EQ(LookAtFile(&f, 2), FileChange::Unchanged);
    Write(d / "r.jsonl", "three\n");
    EXPECT_EQ(LookAtFile(&f, 3), FileChange::Grown);
    EXPECT_EQ(f.LastGrowthMs, 3);
    // Cut back below what was shipped (copy and truncate).
    Write(d / "r.jsonl", "new\n", false);
    // The file now has 4 bytes, fewer than the 8 shipped.
    EXPECT_EQ(LookAtFile(&f, 4), FileChange::Rewritten);
    // Rewritten with other bytes before the position, and longer than it.
    Write(d / "r.jsonl", "ONE\nTWO\nthree\n", false);
    // At 14 bytes the file is longer than the shipped 8, so its size alone would pass for growth;
    // the changed bytes before the position tell it apart.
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
    const auto named = NamedFiles({d / "r.jsonl"}).Files;
    ASSERT_EQ(named.size(), 1u);
    // The old file still exists under its new name, so its inode cannot have been given to the new
    // file.
    EXPECT_NE(named.begin()->first, before);
    const auto folder = NamedFiles({d.Path}).Files;
    ASSERT_EQ(folder.count(before), 1u);
    EXPECT_EQ(folder.at(before).Path, d / "r-1.jsonl");
    LineBatch b;
    ReadInto(f, &b);
    // The descriptor follows the file through the rename, so the line appended under the new name
    // is read too; "one" comes along because nothing was marked as shipped.
    ASSERT_EQ(b.Lines.size(), 2u);
    EXPECT_EQ(b.Lines[1].Text, "two");
    TrackedFile other;
    // The path now names another file than the identity asked for. Without a `moved` argument this
    // is reported as a File error.
    const LineError e = OpenTracked(d / "r.jsonl", before, false, &other);
    EXPECT_EQ(e.Kind, LineErrorKind::File);
    EXPECT_EQ(e.Message, "changed while it was opened");
    CloseTracked(&f);
}

TEST(ShipRecordFiles, LinksInsideAFolderAreSkippedWhileASourceItselfMayBeALink) {
    Folder d;
    mkdir((d / "records").c_str(), 0775);
    mkdir((d / "share").c_str(), 0755);
    Write(d / "secret", "password=hunter2\n");
    Write(d / "records/a.jsonl", "");
    Write(d / "share/b.jsonl", "");
    ASSERT_EQ(symlink((d / "secret").c_str(), (d / "records/notes.jsonl").c_str()), 0);
    ASSERT_EQ(symlink((d / "share").c_str(), (d / "records/more.jsonl").c_str()), 0);
    // A source that is itself a link to a folder is followed, and its files are named by the path
    // through the link: mounted/b.jsonl, not share/b.jsonl.
    ASSERT_EQ(symlink((d / "share").c_str(), (d / "mounted").c_str()), 0);
    ASSERT_EQ(symlink((d / "secret").c_str(), (d / "named.jsonl").c_str()), 0);
    const SourceLook look = NamedFiles({d / "records", d / "mounted", d / "named.jsonl"});
    std::map<std::string, bool> found;  // path → in a folder
    for (const auto& [id, named] : look.Files) found[named.Path] = named.InFolder;
    EXPECT_EQ(found, (std::map<std::string, bool>{
                         {d / "records/a.jsonl", true}, {d / "mounted/b.jsonl", true}, {d / "named.jsonl", false}}));
    EXPECT_TRUE(look.Problems.empty());
    ASSERT_EQ(look.Skipped.size(), 2u);
    for (const char* link : {"records/notes.jsonl", "records/more.jsonl"})
        EXPECT_EQ(look.Skipped.at(d / link).Text(),
                  d / link + ": is a symbolic link; links inside a shipped folder are not followed");

    // A link put in a folder file's place after the look is not opened
    // either, while a source named directly opens through its link.
    TrackedFile f;
    // Starts as true so that the check below proves the call cleared it: a refused link is not a
    // file that moved away.
    bool moved = true;
    // The identity given is that of the link's target, so a comparison of identities would find
    // nothing wrong; the refusal has to come from the link itself.
    LineError e = OpenTracked(d / "records/notes.jsonl", IdOf(d / "secret"), true, &f, &moved);
    EXPECT_EQ(e.Text(), d / "records/notes.jsonl" + ": is a symbolic link; links inside a shipped folder are not followed");
    EXPECT_FALSE(moved);
    EXPECT_EQ(f.Fd, -1);
    e = OpenTracked(d / "named.jsonl", IdOf(d / "secret"), false, &f);
    EXPECT_FALSE(e) << e.Text();
    EXPECT_GE(f.Fd, 0);
    CloseTracked(&f);
}

TEST(ShipRecordFiles, AFileClosedAtItsEndIsOpenedAgainOnlyWhenItChanges) {
    Folder d;
    Write(d / "r.jsonl", "one\n");
    TrackedFile f = Open(d / "r.jsonl");
    f.Placed = true;
    ASSERT_EQ(LookAtFile(&f, 1), FileChange::Grown);
    f.Shipped = Read(f).After;
    f.ReadToEnd = true;
    // The stamp that went with the read to the end is kept, to be compared with the stamps of
    // later looks while the file is closed.
    f.ReadStamp = f.Stamp;
    CloseTracked(&f);
    // Finds the file in the folder by its identity, not its path, and takes its present stamp
    // without opening it.
    auto lookAgain = [&] { f.NamedStamp = NamedFiles({d.Path}).Files.at(f.Id).Stamp; };
    lookAgain();
    EXPECT_TRUE(UnchangedSinceRead(f));
    // Its times changed (rewritten to the same length), then it grew.
    const timespec earlier[2] = {{0, UTIME_OMIT}, {1, 0}};
    // Only the modification time is set, to one second after the epoch; the size stays at 4 bytes,
    // so the times alone must give the change away.
    ASSERT_EQ(utimensat(AT_FDCWD, (d / "r.jsonl").c_str(), earlier, 0), 0);
    lookAgain();
    EXPECT_FALSE(UnchangedSinceRead(f));
    // Takes the altered times as read, so that the next check can fail only because of the
    // appended line.
    f.ReadStamp = f.NamedStamp;
    Write(d / "r.jsonl", "two\n");
    lookAgain();
    EXPECT_FALSE(UnchangedSinceRead(f));
    // Rotated inside the folder before it was opened again: the path names
    // the writer's new file, the old name's file is the same file still.
    ASSERT_EQ(rename((d / "r.jsonl").c_str(), (d / "r-1.jsonl").c_str()), 0);
    Write(d / "r.jsonl", "three\n");
    bool moved = false;
    // An error comes back here as well, but `moved` marks it as a file that left its path, which
    // the caller answers by looking up the new path by identity.
    EXPECT_TRUE(OpenTracked(d / "r.jsonl", f.Id, true, &f, &moved));
    EXPECT_TRUE(moved);
    EXPECT_EQ(f.Fd, -1);
    const std::string now = NamedFiles({d.Path}).Files.at(f.Id).Path;
    EXPECT_EQ(now, d / "r-1.jsonl");
    const LineError e = OpenTracked(now, f.Id, true, &f, &moved);
    ASSERT_FALSE(e) << e.Text();
    EXPECT_FALSE(moved);
    LineBatch b;
    ReadInto(f, &b);
    ASSERT_EQ(b.Lines.size(), 1u);
    // The shipped position outlives the closing and the rename: it stands at 4, behind "one\n", so
    // only the new line is read.
    EXPECT_EQ(b.Lines[0].Text, "two");
    CloseTracked(&f);
    // Removed: gone quietly as well.
    ASSERT_EQ(unlink(now.c_str()), 0);
    EXPECT_TRUE(OpenTracked(now, f.Id, true, &f, &moved));
    EXPECT_TRUE(moved);
}
