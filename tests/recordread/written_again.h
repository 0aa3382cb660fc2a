// A record line read and written again: the writer's facts rebuilt from
// what the record's reader gives, and the line the record's own formatter
// makes of them, so that a test can hold a line against the writer byte for
// byte.
#pragma once
#include <string>

#include "recordread/record_facts.h"

// The line (without its line feed) that FormatRecordLine makes of the facts
// `f` read from a line of format 2; "" when a fact cannot be a writer's (a
// text past the bytes a record escapes, a version not "MM.mm", a digest not
// 64 hex digits, a cause of another name), so that no such line compares
// equal.
std::string WrittenAgain(const RecordFacts& f);
// The line that the event formatter (record/station_event.h) makes of the
// facts `f` read from an event line; "" as above.
std::string EventWrittenAgain(const RecordFacts& f);
