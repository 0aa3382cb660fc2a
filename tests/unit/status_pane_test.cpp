// The status pane's filling and scrolled states, its length limit and its
// repaint request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"

namespace {

// Drives the status pane through its append, replace and clear calls and checks the result on
// snapshots, copies of the whole store taken after the calls. LineCount and Scrolled together tell
// which row comes next: while the pane fills, an append writes row LineCount and raises it. At
// LineCount 9 the next append writes row 9 and sets Scrolled instead, and from then on an append
// moves the rows up first. A replace writes the current row and changes neither value. The
// parameterized tests repeat this from several starting states, and the last test reads snapshots
// against a concurrent writer.
struct StatusPaneTest : SimFixture {
    static void Append(const std::string& s) { AppendStatusLine(s.c_str()); }
    static void Replace(const std::string& s) { ReplaceStatusLine(s.c_str()); }
    // Returns all the rows, also those past LineCount, so text left behind in an unused row fails
    // a comparison.
    static std::vector<std::string> AllRows() {
        StatusPaneStore copy;
        SnapshotStatusPane(&copy);
        std::vector<std::string> rows;
        for (auto& line : copy.Lines) rows.emplace_back(line);
        return rows;
    }
    static StatusPaneStore Snapshot() {
        StatusPaneStore copy;
        SnapshotStatusPane(&copy);
        return copy;
    }
    // An empty string appends nothing, which is how the "Cleared" case starts from an untouched
    // pane.
    static void AppendAll(const char* letters) {
        for (const char* p = letters; *p; ++p) Append(std::string(1, *p));
    }
};

TEST_F(StatusPaneTest, ClearedPaneHoldsNoText) {
    AppendAll("abc");
    ClearStatusPane();
    for (const auto& row : AllRows()) EXPECT_EQ(row, "");
    EXPECT_EQ(Snapshot().LineCount, 0);
    EXPECT_EQ(Snapshot().Scrolled, 0u);
}

TEST_F(StatusPaneTest, NineAppendsFillTheTopNineLines) {
    AppendAll("abcdefghi");
    EXPECT_EQ(AllRows(), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", ""}));
    EXPECT_EQ(Snapshot().LineCount, 9);
    EXPECT_EQ(Snapshot().Scrolled, 0u);
}

// LineCount stops at 9 although ten rows now hold text; only Scrolled tells this state from the
// one after nine appends.
TEST_F(StatusPaneTest, TenthAppendWritesTheBottomLineWithoutMoving) {
    AppendAll("abcdefghij");
    EXPECT_EQ(AllRows(),
              (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
    EXPECT_EQ(Snapshot().LineCount, 9);
    EXPECT_EQ(Snapshot().Scrolled, 1u);
}

TEST_F(StatusPaneTest, EleventhAppendDropsTheTopLine) {
    AppendAll("abcdefghijk");
    EXPECT_EQ(AllRows(),
              (std::vector<std::string>{"b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}));
    EXPECT_EQ(Snapshot().Scrolled, 1u);
}

// Replace in each state, then the next append: where the replaced text goes.
struct ReplaceCase {
    const char* name;
    const char* before;  // appended first, one letter a line
    // Equals LineCount while the pane fills, and stays 9 once it has scrolled.
    int replacedRow;
    std::vector<std::string> afterAppend;  // rows after Replace("R") and Append("N")
    int lineCountAfterReplace;
};

class ReplaceInState : public StatusPaneTest, public ::testing::WithParamInterface<ReplaceCase> {};

// While filling, the replaced row is the one the next append writes, so "R" is lost. Once
// scrolled, the append moves "R" up first and it survives.
TEST_P(ReplaceInState, WritesTheCurrentLineAndTheNextAppendFollowsTheRules) {
    const ReplaceCase& c = GetParam();
    AppendAll(c.before);
    const auto stateBefore = Snapshot();
    Replace("R");
    EXPECT_EQ(AllRows()[c.replacedRow], "R");
    EXPECT_EQ(Snapshot().LineCount, c.lineCountAfterReplace);
    EXPECT_EQ(Snapshot().Scrolled, stateBefore.Scrolled);
    Replace("R2");  // repeated replaces rewrite the same row
    EXPECT_EQ(AllRows()[c.replacedRow], "R2");
    Replace("R");
    Append("N");
    EXPECT_EQ(AllRows(), c.afterAppend);
}

// With "abc", LineCount is 3: "R" goes to row 3 and "N" overwrites it there. With "abcdefghij",
// "R" takes the place of "j" in row 9, then "N" pushes it up to row 8 and "a" drops out.
INSTANTIATE_TEST_SUITE_P(
    States, ReplaceInState,
    ::testing::Values(
        ReplaceCase{"Cleared", "", 0, {"N", "", "", "", "", "", "", "", "", ""}, 0},
        ReplaceCase{"ThreeAppended", "abc", 3, {"a", "b", "c", "N", "", "", "", "", "", ""}, 3},
        ReplaceCase{"NineAppended", "abcdefghi", 9,
                    {"a", "b", "c", "d", "e", "f", "g", "h", "i", "N"}, 9},
        ReplaceCase{"Scrolled", "abcdefghij", 9,
                    {"b", "c", "d", "e", "f", "g", "h", "i", "R", "N"}, 9}),
    [](const auto& info) { return std::string(info.param.name); });

// The replace already fills row 9, but it takes the append to set Scrolled.
TEST_F(StatusPaneTest, NineAppendsThenReplaceThenAppendSetsScrolled) {
    AppendAll("abcdefghi");
    Replace("R");
    Append("N");
    EXPECT_EQ(Snapshot().Scrolled, 1u);
}

// The 259-character limit for both writers and in both states.
struct LimitCase {
    const char* name;
    const char* before;
    bool replace;
    // Characters without the terminator, so 259 of them need 260 bytes.
    size_t length;
    bool accepted;
};

class LengthLimit : public StatusPaneTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LengthLimit, TextsOf260OrMoreAreRefusedWithoutAnyChange) {
    const LimitCase& c = GetParam();
    AppendAll(c.before);
    const auto before = Snapshot();
    const uint32_t repaintsBefore = sim::RepaintRequests();
    sim::SetWindowUp(true);
    const std::string text(c.length, 'x');
    if (c.replace) Replace(text); else Append(text);
    sim::SetWindowUp(false);
    const auto after = Snapshot();
    if (c.accepted) {
        EXPECT_NE(std::memcmp(&before, &after, sizeof before), 0);
        EXPECT_EQ(sim::RepaintRequests(), repaintsBefore + 1);
        bool found = false;
        for (auto& line : after.Lines) found |= text == line;
        EXPECT_TRUE(found);
    } else {
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        EXPECT_EQ(sim::RepaintRequests(), repaintsBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LengthLimit,
    ::testing::Values(LimitCase{"Append259", "ab", false, 259, true},
                      LimitCase{"Append260", "ab", false, 260, false},
                      LimitCase{"Append1000", "ab", false, 1000, false},
                      LimitCase{"Replace259", "ab", true, 259, true},
                      LimitCase{"Replace260", "ab", true, 260, false},
                      LimitCase{"ScrolledAppend259", "abcdefghijk", false, 259, true},
                      LimitCase{"ScrolledAppend260", "abcdefghijk", false, 260, false},
                      LimitCase{"ScrolledReplace260", "abcdefghijk", true, 260, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows are given out by LineCount and not by whether they look empty, so "c" lands in row 2.
TEST_F(StatusPaneTest, AnEmptyTextKeepsItsOwnRow) {
    Append("a");
    Append("");
    Append("c");
    EXPECT_EQ(Snapshot().LineCount, 3);
    EXPECT_EQ(AllRows()[1], "");
    EXPECT_EQ(AllRows()[2], "c");
}

TEST_F(StatusPaneTest, NoRepaintIsRequestedBeforeTheWindowExists) {
    // The host takes a repaint request only once its window is up.
    Append("a");
    Replace("b");
    ClearStatusPane();
    EXPECT_EQ(sim::RepaintRequests(), 0u);
    EXPECT_EQ(AllRows()[0], "");

    sim::SetWindowUp(true);
    Append("a");
    Replace("b");
    ClearStatusPane();
    sim::SetWindowUp(false);
    EXPECT_EQ(sim::RepaintRequests(), 3u);
}

// A drawing pass sees every line whole: a snapshot never holds a half-copied
// text or half-moved lines while another thread writes.
TEST_F(StatusPaneTest, SnapshotsTakenWhileAnotherThreadWritesAreConsistent) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int n = 0; !stop; ++n) {
            // One letter repeated 200 times: a torn copy shows up as mixed letters or another
            // length.
            const std::string text(200, char('A' + n % 26));
            if (n % 7 == 0) ReplaceStatusLine(text.c_str());
            else AppendStatusLine(text.c_str());
            // Clearing takes the pane back to its filling state. The 97 writes between two clears
            // hold over 80 appends, so both states keep coming round.
            if (n % 97 == 0) ClearStatusPane();
        }
    });
    for (int k = 0; k < 20000; ++k) {
        StatusPaneStore copy;
        SnapshotStatusPane(&copy);
        ASSERT_LE(copy.LineCount, 9);
        // Scrolled may be set only with LineCount at 9, so a snapshot between the two updates
        // would fail here.
        ASSERT_TRUE(copy.Scrolled == 0 || copy.LineCount == 9);
        for (auto& line : copy.Lines) {
            const size_t len = std::strlen(line);
            ASSERT_TRUE(len == 0 || len == 200);
            for (size_t i = 1; i < len; ++i) ASSERT_EQ(line[i], line[0]);
        }
        if (!copy.Scrolled) {
            // Starts one past LineCount because row LineCount may hold replaced text. With
            // LineCount 3, row 3 may be filled but rows 4 and up must be empty.
            for (int i = copy.LineCount + 1; i < StatusLineCount; ++i) {
                ASSERT_EQ(copy.Lines[i][0], 0);
            }
        }
    }
    stop = true;
    writer.join();
}

}  // namespace
