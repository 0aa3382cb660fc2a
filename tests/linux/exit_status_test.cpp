// The exit-status table and the one table of outcomes against the documents
// that show them (the README's exit statuses and outcomes, the outcome table
// of docs/development.md, docs/record.md's outcomes, the manual's exit
// statuses) and the core's headers: a row a document shows otherwise, lacks
// or has beyond the table, a code named after the wrong constant, or a
// status mapped by hand elsewhere fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/station/record.h"
#include "control/outcomes.h"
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

// The outcome tables of the README and docs/record.md: every outcome a record
// line can hold (an attempt's, and the record's own; never a step's), in the
// order of the one table, with its words and its class.
TEST(OutcomeTable, TheRecordsOutcomeTablesAreTheTablesRowByRow) {
    std::vector<std::vector<std::string>> expected;
    for (const OutcomeRow& o : Outcomes)
        if (o.From != OutcomeSource::Step)
            expected.push_back({std::to_string(o.Code), o.Words, std::string("`") + OutcomeClassName(o.Class) + "`"});
    const struct {
        const char* Document;
        const char* Caption;
    } documents[] = {
        {"README.md", "A line's `outcome` is the attempt's result"},
        {"docs/record.md", "### Outcomes and their classes"},
    };
    for (const auto& d : documents) {
        const auto rows = TableAfter(ReadText(ZEPRAN_SOURCE + std::string(d.Document)), d.Caption);
        ASSERT_FALSE(rows.empty()) << "no outcome table in " << d.Document;
        for (size_t i = 0; i < rows.size() || i < expected.size(); ++i) {
            if (i >= rows.size()) {
                ADD_FAILURE() << d.Document << " lacks outcome " << expected[i][0];
            } else if (i >= expected.size()) {
                ADD_FAILURE() << d.Document << " has an outcome the table has not: " << rows[i][0];
            } else {
                EXPECT_EQ(rows[i], expected[i]) << d.Document << ", row " << i + 1;
            }
        }
    }
}

// The seeded generator of record lines for the tests and benchmarks writes
// each outcome it picks with the table's words.
TEST(OutcomeTable, TheRecordGeneratorWritesTheTablesWords) {
    const std::string text = ReadText(ZEPRAN_SOURCE + std::string("tools/make_records.py"));
    const std::regex row("\\((\\d+), \"([^\"]*)\"");
    int rows = 0;
    for (std::sregex_iterator m(text.begin(), text.end(), row), end; m != end; ++m, ++rows) {
        const OutcomeRow* o = FindOutcome(std::stoi((*m)[1].str()));
        ASSERT_NE(o, nullptr) << "tools/make_records.py writes outcome " << (*m)[1] << ", which the table has not";
        EXPECT_EQ((*m)[2].str(), o->Words) << "tools/make_records.py, outcome " << o->Code;
    }
    EXPECT_GT(rows, 0) << "no outcomes in tools/make_records.py";
}

// A row of a document's exit statuses: its statuses and its meaning.
struct StatusRow {
    std::vector<int> Statuses;
    std::string Meaning;
};

// A line of the manual as it reads: font macros undone (.BR's words run
// together, .B's spaced), \- a dash.
std::string ManText(const std::string& line) {
    std::string text = line;
    if (!line.empty() && line[0] == '.') {
        const size_t space = line.find(' ');
        const std::string macro = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
        std::vector<std::string> words;
        std::string word;
        bool quoted = false, any = false;
        for (size_t i = space == std::string::npos ? line.size() : space + 1; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"') {
                quoted = !quoted;
                any = true;
            } else if (c == ' ' && !quoted) {
                if (any) words.push_back(word);
                word.clear();
                any = false;
            } else {
                word += c;
                any = true;
            }
        }
        if (any) words.push_back(word);
        const char* joint = macro.size() == 2 ? "" : " ";  // BR, RB, IR, ... alternate fonts without a space
        text.clear();
        for (size_t i = 0; i < words.size(); ++i) text += (i ? joint : "") + words[i];
    }
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == '&')) {
            if (text[++i] == '-') plain += '-';
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// The entries of the manual's EXIT STATUS section: each .TP's tag (the
// statuses) and the paragraph after it.
std::vector<StatusRow> ManExitStatuses(const std::string& man) {
    std::vector<StatusRow> rows;
    const size_t at = man.find("\n.SH EXIT STATUS");
    if (at == std::string::npos) return rows;
    std::istringstream lines(man.substr(at + 1, man.find("\n.SH ", at + 1) - at));
    std::string line;
    bool tag = false, inEntry = false;
    while (std::getline(lines, line)) {
        if (line == ".TP") {
            rows.push_back({});
            tag = inEntry = true;
        } else if (line.rfind(".PP", 0) == 0 || line.rfind(".SH", 0) == 0) {
            inEntry = false;
        } else if (tag) {
            const std::string text = ManText(line);
            const std::regex number("\\d+");
            for (std::sregex_iterator m(text.begin(), text.end(), number), end; m != end; ++m)
                rows.back().Statuses.push_back(std::stoi(m->str()));
            tag = false;
        } else if (inEntry) {
            rows.back().Meaning += (rows.back().Meaning.empty() ? "" : " ") + ManText(line);
        }
    }
    return rows;
}

// Whether `meaning` tells `words`: they begin it, after its scope ("with
// --once: ") and whatever the case of its first letter, and end a word.
bool Tells(std::string meaning, const std::string& words) {
    for (const char* scope : {"with `--once`: ", "With --once: "})
        if (meaning.rfind(scope, 0) == 0) meaning.erase(0, std::string(scope).size());
    if (!meaning.empty()) meaning[0] = char(std::tolower(static_cast<unsigned char>(meaning[0])));
    return meaning.rfind(words, 0) == 0 &&
           (meaning.size() == words.size() || !std::isalnum(static_cast<unsigned char>(meaning[words.size()])));
}

// The README's exit-status table and the manual's EXIT STATUS: each outcome
// that ends a --once run has its status's one row there, in the outcome's
// words; an outcome that ends no run has none.
TEST(OutcomeTable, TheExitStatusesOfTheReadmeAndTheManualAreTheTables) {
    std::vector<StatusRow> readme;
    for (const auto& cells : TableAfter(ReadText(ZEPRAN_README), "**Exit status.**"))
        if (cells.size() == 2) readme.push_back({{std::atoi(cells[0].c_str())}, cells[1]});
    const struct {
        const char* Document;
        std::vector<StatusRow> Rows;
    } documents[] = {
        {"README.md", readme},
        {"docs/man/zepran.1", ManExitStatuses(ReadText(ZEPRAN_SOURCE + std::string("docs/man/zepran.1")))},
    };
    for (const auto& d : documents) {
        ASSERT_FALSE(d.Rows.empty()) << "no exit statuses in " << d.Document;
        for (const OutcomeRow& o : Outcomes) {
            std::vector<std::vector<int>> telling;
            for (const StatusRow& row : d.Rows)
                if (Tells(row.Meaning, o.Words)) telling.push_back(row.Statuses);
            if (o.ExitStatus == NoExitStatus) {
                EXPECT_TRUE(telling.empty()) << d.Document << " gives outcome " << o.Code
                                             << ", which ends no run, a status";
            } else {
                EXPECT_EQ(telling, std::vector<std::vector<int>>{{o.ExitStatus}})
                    << d.Document << ": outcome " << o.Code << " (\"" << o.Words << "\") as status " << o.ExitStatus;
            }
        }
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
