// The one reading of a record line: whether it is a record and, when it
// is, its typed facts (recordread/record_facts.h). zepran-report counts from
// it, zepran-ship builds its rows from it, and station mode's check of a
// record file at open asks it; none of them parses a record line another way.
#pragma once
#include <cstddef>
#include <memory>
#include <string_view>

#include "recordread/record_facts.h"

// A line longer than this is no record (the updater's lines are at most
// 32 KiB); a holder of lines may keep only the start of a longer one.
constexpr size_t LongestRecordLine = 1 << 20;
// Why a line longer than LongestRecordLine is no record.
const char* LongLineWhy();

// The text a line is taken as: without a carriage return at its end.
std::string_view WithoutLineEnd(std::string_view line);

// Reads lines one after another, each parsed once, with buffers it keeps
// from line to line, so that a record takes no allocation of its own. One
// reader per thread.
class RecordLineReader {
public:
    RecordLineReader();
    ~RecordLineReader();
    RecordLineReader(const RecordLineReader&) = delete;
    RecordLineReader& operator=(const RecordLineReader&) = delete;

    // Reads one line, without its line feed (a carriage return before it is
    // no part of it). True for a line of the record of any kind (an attempt,
    // an event, a kind this reader does not know), its kind and facts in
    // `facts` (texts valid until the next read); false for a line that is
    // not one: empty, longer than LongestRecordLine, nested deeper than 32
    // levels, holding a NUL character (\u0000) in a text, not JSON, not a
    // JSON object, or a field the kind's rule checks missing or of the wrong
    // type (docs/report.md, "What it reads"; docs/record.md for an event),
    // with Why() in a few words. A field given twice counts as given last;
    // fields it does not know are passed over, and so is every field of a
    // kind it does not know.
    bool ReadLine(std::string_view line, RecordFacts& facts);
    // As ReadLine, true for an attempt only: an event, or a line of a kind
    // this reader does not know, is false, and Why() says which.
    bool Read(std::string_view line, RecordFacts& facts);
    // Why the line read last is no record.
    const char* Why() const;

private:
    struct State;
    std::unique_ptr<State> S;
};
