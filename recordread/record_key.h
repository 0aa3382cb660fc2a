// What tells two lines of one record apart from two records, for every
// reader alike: a record_id of 32 hex digits, in either case, is that id
// (its 16 bytes; in lower case as a text); any other line, one without a
// record_id (format 1) or with one of another form, is keyed by the SHA-256
// of its text (without a carriage return at its end).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "recordread/record_facts.h"

// A tag ('I' for an id, 'T' for a text's digest), then the id's 16 bytes or
// the digest's 32.
using RecordKey = std::array<uint8_t, 33>;
struct RecordKeyHash {
    size_t operator()(const RecordKey& k) const;
};

// The key of a record line whose record_id is `recordId` and whose text is
// `text` (WithoutLineEnd, recordread/line_reader.h).
RecordKey KeyOf(const TextFact& recordId, std::string_view text);
// Whether the key is the digest of the line's text.
bool IsKeyedByLine(const RecordKey& key);
// The key as a database stores it: 32 lower-case hex digits for an id, 64
// for a digest; NUL-terminated.
constexpr size_t RecordKeyTextSize = 65;
void FormatRecordKey(const RecordKey& key, char out[RecordKeyTextSize]);

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);
