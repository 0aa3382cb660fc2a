// The seeded Python generator of record lines (tools/make_records.py, which
// the shipper's tests and benchmark use) against the record's own
// formatter: each of its format-2 lines is what FormatRecordLine makes of
// the facts the reader reads from it, byte for byte; its format-1 lines are
// records of format 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "record/outcomes.h"
#include "recordread/line_reader.h"
#include "tests/recordread/written_again.h"

namespace {
std::vector<std::string> Generated(int seed, int count, int format = 2) {
    const std::string command = "python3 " ZEPRAN_SOURCE "/tools/make_records.py --seed " + std::to_string(seed) +
                                " --count " + std::to_string(count) + " --format " + std::to_string(format);
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    std::string line;
    for (int c; (c = std::fgetc(p)) != EOF;) {
        if (c != '\n') {
            line += char(c);
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    EXPECT_EQ(pclose(p), 0) << command;
    EXPECT_EQ(line, "") << "a last line without its line feed";
    return lines;
}
}  // namespace

TEST(RecordGenerator, ThePythonGeneratorWritesWhatTheFormatterWrites) {
    int format2 = 0, format1 = 0, escaped = 0;
    for (const int seed : {3, 7, 21}) {
        const std::vector<std::string> lines = Generated(seed, 300);
        ASSERT_EQ(lines.size(), 300u) << "seed " << seed;
        RecordLineReader reader;
        for (const std::string& line : lines) {
            RecordFacts f;
            ASSERT_TRUE(reader.Read(line, f)) << line << ": " << reader.Why();
            if (f.Format == 1) {
                ++format1;
                EXPECT_FALSE(f.RecordId) << line;
                EXPECT_EQ(f.OutcomeText, OutcomeText(f.Outcome)) << line;
                continue;
            }
            ++format2;
            escaped += line.find("\\u00") != std::string::npos;
            EXPECT_EQ(WrittenAgain(f), line);
        }
    }
    // Both formats, and texts the formatter escapes, were among them.
    EXPECT_GT(format1, 10);
    EXPECT_GT(format2, 500);
    EXPECT_GT(escaped, 10);
}

// With --format 3: attempts of format 3, some marked simulated, and station
// mode's events among them, each what its formatter writes.
TEST(RecordGenerator, ItsFormatThreeLinesAreWhatTheFormattersWrite) {
    int attempts = 0, events = 0, simulated = 0;
    RecordLineReader reader;
    for (const int seed : {3, 7}) {
        for (const std::string& line : Generated(seed, 300, 3)) {
            RecordFacts f;
            ASSERT_TRUE(reader.ReadLine(line, f)) << line << ": " << reader.Why();
            EXPECT_EQ(f.Format, 3) << line;
            simulated += f.Simulated;
            if (f.Kind == LineKind::Event) {
                ++events;
                EXPECT_EQ(EventWrittenAgain(f), line);
            } else {
                ASSERT_EQ(f.Kind, LineKind::Attempt) << line;
                ++attempts;
                EXPECT_EQ(WrittenAgain(f), line);
            }
        }
    }
    EXPECT_GT(attempts, 400);
    EXPECT_GT(events, 30);
    EXPECT_GT(simulated, 30);
}
