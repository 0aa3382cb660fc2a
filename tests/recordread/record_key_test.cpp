// A record's key, the same for every reader: an id of 32 hex digits in any
// case is that id; any other line is keyed by its text.
#include "recordread/record_key.h"

#include <gtest/gtest.h>

#include <string>

#include "recordread/line_reader.h"

namespace {
struct Keyed {
    bool Record;
    std::string Text;  // as a database stores it
    bool ByLine;
};

Keyed KeyOfLine(const std::string& line) {
    RecordLineReader reader;
    RecordFacts f;
    if (!reader.Read(line, f)) return {false, reader.Why(), false};
    const RecordKey key = KeyOf(f.RecordId, WithoutLineEnd(line));
    char text[RecordKeyTextSize];
    FormatRecordKey(key, text);
    return {true, text, IsKeyedByLine(key)};
}

std::string WithId(const std::string& id) {
    return R"({"format":2,"record_id":)" + id + R"(,"station":"sim-1","started":"2026-12-21T06:00:00.000Z",)"
           R"("ended":"2026-12-21T06:00:30.000Z","outcome":0,"seconds":30})";
}
}  // namespace

TEST(RecordKey, AnIdOf32HexDigitsInAnyCaseIsThatIdAnythingElseKeysTheLine) {
    const std::string lower = "5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12";
    struct Case {
        const char* Name;
        std::string Line;
        bool ByLine;
    };
    const Case cases[] = {
        {"lower case", WithId('"' + lower + '"'), false},
        {"upper case", WithId(R"("5F0C8E1A9B2D4C6E8F1A3B5C7D9E0F12")"), false},
        {"mixed case", WithId(R"("5f0C8e1A9b2D4c6E8f1A3b5C7d9E0f12")"), false},
        {"31 digits", WithId(R"("5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f1")"), true},
        {"33 digits", WithId(R"("5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f123")"), true},
        {"not hex", WithId(R"("5f0c8e1a9b2d4c6e8f1a3b5c7d9e0fg2")"), true},
        {"spaces around", WithId(R"(" 5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12")"), true},
        {"null", WithId("null"), true},
        {"no record_id (format 1)", R"({"station":"sim-1","started":"2026-12-21T06:00:00.000Z",)"
                                    R"("ended":"2026-12-21T06:00:30.000Z","outcome":0,"seconds":30})",
         true},
    };
    for (const Case& c : cases) {
        const Keyed k = KeyOfLine(c.Line);
        ASSERT_TRUE(k.Record) << c.Name << ": " << k.Text;
        EXPECT_EQ(k.ByLine, c.ByLine) << c.Name;
        EXPECT_EQ(k.Text, c.ByLine ? Sha256Hex(c.Line) : lower) << c.Name;
    }
    // The same text with a carriage return is the same line; an id of
    // another kind is no record at all.
    EXPECT_EQ(KeyOfLine(cases[3].Line + "\r").Text, Sha256Hex(cases[3].Line));
    EXPECT_FALSE(KeyOfLine(WithId("5")).Record);
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
