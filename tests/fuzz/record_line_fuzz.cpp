// Fuzz target: arbitrary bytes as record lines into zepran-report's reader,
// one line alone and split at its line ends as a file is. Nothing may read
// outside the input, and what comes out keeps the reader's word: a record
// has a station, a cycle time of at least 0, a class that is its outcome's,
// and an id_text for each device it names; a line that is not one says why;
// and every line is a record, a duplicate or a line that is not a record.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "report/record_reader.h"

namespace {
void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void CheckAttempt(const Attempt& a) {
    Require(a.Seconds >= 0, "a negative cycle time");
    Require(a.Class == OutcomeClassOf(a.Outcome), "a class that is not the outcome's");
    Require(!a.Device.Known || !a.Device.IdText.empty(), "a device without its id_text");
    Require(!a.BridgedDevice.Known || a.Bridged, "a device behind no bridge");
    Require(a.Format >= 1, "a format below 1");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Attempt a;
    const LineError e = ParseRecordLine(text, a);
    if (!e) CheckAttempt(a);
    else Require(!e.Message.empty(), "a line refused without a reason");

    std::vector<RecordText> lines;
    size_t from = 0;
    for (long n = 1; from <= text.size(); ++n) {
        const size_t end = text.find('\n', from);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        lines.push_back(RecordText{text.substr(from, stop - from), "fuzz", n});
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    RecordSet set;
    RecordReader reader(set);
    reader.Read(lines);
    Require(set.Lines == long(lines.size()), "lines lost");
    Require(long(set.Attempts.size()) + set.Duplicates + long(set.NotRecords.size()) == set.Lines,
            "a line neither a record, a duplicate nor refused");
    for (const Attempt& r : set.Attempts) CheckAttempt(r);
    for (const NotARecord& n : set.NotRecords) Require(!n.Why.empty() && n.Line >= 1, "a refusal unnamed");
    return 0;
}
