// The exit-status and outcome table against the README's exit-status table,
// the outcome table of docs/development.md and the core's headers: a row a
// document shows otherwise, a code named after the wrong constant, or a
// status mapped by hand elsewhere fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/station/record.h"
#include "record/outcomes.h"

namespace {

// The tests hold ExitStatusTable against two documents and the headers one of them names, so a
// change made in one place alone fails. TableAfter cuts the table behind a caption into cells, and
// the first two tests walk the program's entries and the document's rows in step, so the order of
// rows counts too. A file that cannot be opened reads as empty text and then shows up as a missing
// table or header. The last test uses no document and spells out chosen results.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The cells of each row of the first table after `caption`, header and rule left out.
std::vector<std::vector<std::string>> TableAfter(const std::string& text, const std::string& caption) {
    std::vector<std::vector<std::string>> rows;
    const size_t at = text.find(caption);
    // No caption gives no rows; callers must check for that, or a loop over the rows would pass
    // without testing anything.
    if (at == std::string::npos) return rows;
    std::istringstream lines(text.substr(at));
    std::string line;
    bool inTable = false;
    int skip = 2;
    while (std::getline(lines, line)) {
        // Text between the caption and the table is passed over; once inside, the first line that
        // does not start with a bar ends the table.
        if (line.rfind("|", 0) != 0) {
            if (inTable) break;
            continue;
        }
        inTable = true;
        if (skip > 0) {
            --skip;
            continue;
        }
        std::vector<std::string> cells;
        size_t from = 1;
        // A cell runs from one bar to the next, and what follows the last bar is dropped: "| 3 |
        // lost |" gives "3" and "lost". A bar within a cell's text would split it.
        for (size_t bar = line.find('|', from); bar != std::string::npos; bar = line.find('|', from)) {
            std::string cell = line.substr(from, bar - from);
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
            from = bar + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST(ExitStatusTable, TheReadmesExitStatusTableIsTheProgramsRowByRow) {
    const auto rows = TableAfter(ReadText(ZEPRAN_README), "**Exit status.**");
    ASSERT_FALSE(rows.empty()) << "no exit-status table in " << ZEPRAN_README;
    size_t row = 0;
    for (int i = 0; i < ExitStatusCount; ++i) {
        const ExitStatusEntry& e = ExitStatusTable[i];
        // Entries without an exit status have no row in the README; row moves on only for the
        // others, so it can lag behind i.
        if (e.Status == NoExitStatus) continue;
        // ASSERT, not EXPECT: the test must stop before rows[row] is read past the end.
        ASSERT_LT(row, rows.size()) << "the README lacks status " << e.Status;
        ASSERT_EQ(rows[row].size(), 2u) << "README row " << row + 1;
        EXPECT_EQ(rows[row][0], std::to_string(e.Status)) << "README row " << row + 1;
        EXPECT_EQ(rows[row][1], ExitStatusMeaning(e)) << "status " << e.Status;
        ++row;
    }
    // The text after << is built only on failure. row cannot exceed rows.size() here, so a
    // mismatch means that rows[row] exists.
    EXPECT_EQ(row, rows.size()) << "the README has rows the program does not: from " << rows[row][0];
}

TEST(ExitStatusTable, TheDevelopmentGuidesOutcomeTableIsTheProgramsRowByRow) {
    const auto rows = TableAfter(ReadText(ZEPRAN_DEVELOPMENT), "**Outcome codes.**");
    ASSERT_FALSE(rows.empty()) << "no outcome table in " << ZEPRAN_DEVELOPMENT;
    size_t row = 0;
    for (int i = 0; i < ExitStatusCount; ++i) {
        const ExitStatusEntry& e = ExitStatusTable[i];
        if (e.Outcome == NoOutcome) continue;
        ASSERT_LT(row, rows.size()) << "the development guide lacks outcome " << e.Outcome;
        const auto& cells = rows[row];
        // Cells 0, 2 and 3 are code, words and status; cell 1, the constant names, is left to the
        // next test.
        ASSERT_EQ(cells.size(), 4u) << "development guide row " << row + 1;
        EXPECT_EQ(cells[0], std::to_string(e.Outcome)) << "development guide row " << row + 1;
        EXPECT_EQ(cells[2], e.Words) << "outcome " << e.Outcome;
        const std::string status = e.Status == NoExitStatus ? std::string("none: ") + e.Instead
                                                            : std::to_string(e.Status);
        EXPECT_EQ(cells[3], status) << "outcome " << e.Outcome;
        ++row;
    }
    EXPECT_EQ(row, rows.size()) << "the development guide has outcomes the program does not: from "
                                << rows[row][0];
}

// Each "`Name` (`header`)" of the outcome table: the header defines Name as
// that row's code.
TEST(ExitStatusTable, TheDevelopmentGuideNamesEachOutcomeAsTheCoreDefinesIt) {
    const auto rows = TableAfter(ReadText(ZEPRAN_DEVELOPMENT), "**Outcome codes.**");
    ASSERT_FALSE(rows.empty());
    const std::regex named("`(\\w+)` \\(`([\\w/.]+)`\\)");
    for (const auto& cells : rows) {
        ASSERT_EQ(cells.size(), 4u);
        int names = 0;
        for (std::sregex_iterator m(cells[1].begin(), cells[1].end(), named), end; m != end; ++m, ++names) {
            const std::string name = (*m)[1], header = (*m)[2];
            // Nothing is put between the two, so ZEPRAN_SOURCE must end in a slash.
            const std::string text = ReadText(ZEPRAN_SOURCE + header);
            ASSERT_FALSE(text.empty()) << header << " cannot be read";
            std::smatch value;
            // The leading word boundary stops a longer name that ends in this one from matching.
            // Only a plain decimal value matches, so 0x10 or 12u counts as no definition.
            ASSERT_TRUE(std::regex_search(text, value, std::regex("\\b" + name + "\\s*=\\s*(\\d+)\\b")))
                << header << " defines no " << name;
            EXPECT_EQ(value[1].str(), cells[0]) << name << " in " << header;
        }
        // A row whose cell holds no name in that form would otherwise pass unchecked.
        EXPECT_GT(names, 0) << "outcome " << cells[0] << " names no constant";
    }
}

// The statuses scripts rely on, and the record's words, written out here.
TEST(ExitStatusTable, AnAttemptsResultGivesItsStatusAndItsRecordText) {
    // Result 2 maps to status 3; the others here keep their number. Values taken from the table
    // instead would let a wrong entry agree with itself.
    const struct {
        int Result, Status;
        const char* Text;
    } cases[] = {
        {0, 0, "the update finished"},
        {2, 3, "the device did not acknowledge the final record"},
        {7, 7, "the device's identity could not be read"},
        {121, 121, "the catalogue has no firmware for the device"},
        {122, 122, "the device is up to date"},
        {201, 201, "a record of the firmware was not accepted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExitStatusOfAttempt(c.Result), c.Status) << "result " << c.Result;
        EXPECT_STREQ(OutcomeText(c.Result), c.Text) << "result " << c.Result;
    }
    EXPECT_STREQ(OutcomeText(1), "the device was lost before the attempt ended; the attempt starts again");
    EXPECT_STREQ(OutcomeText(13), "the bridge request was not answered");
    EXPECT_STREQ(OutcomeText(101), "the adapter's device list could not be created");
    EXPECT_STREQ(OutcomeText(102), "the adapter could not be opened");
    // A result without words of its own gets this fallback text.
    EXPECT_STREQ(OutcomeText(55), "unknown result");
}

}  // namespace
