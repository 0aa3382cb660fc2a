// Following the line's database: one connection, LISTENing on the
// shipper's channel, and reads of what changed since the last read, each in
// one read-only transaction. A read asks for the rows numbered past a floor
// that stays LateCommitMs behind the newest number seen, since numbers are
// taken at insert and a batch may commit after a later one: what is read
// twice is one record to the record reader (its key).
#pragma once
#include <libpq-fe.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "linebase/line_error.h"
#include "report/record_reader.h"

// How far behind the newest change number a read starts again.
constexpr int64_t LateCommitMs = 30000;

struct LineFollower {
    PGconn* Conn = nullptr;
    int64_t Floor = 0;  // rows numbered past this are read
    // The newest number seen by each read of the last LateCommitMs, oldest first.
    std::deque<std::pair<int64_t, int64_t>> Tops;  // (when, number)
};

// Connects, checks the schema, LISTENs and makes every transaction of the
// session read-only. An error (the connection shown without its password).
LineError ConnectFollower(const std::string& conninfo, LineFollower* f);
void CloseFollower(LineFollower* f);

// Starts over: the next read reads every row of the span.
void ForgetChanges(LineFollower* f);

// Takes the notifications that came; true when one did. False as well when
// the connection is lost (the next read says so).
bool TakeNotifications(LineFollower* f);

// Reads the rows changed since the last read whose attempt ended at
// `sinceMs` or later into `reader`, in one snapshot; `nowMs` on a monotonic
// clock keeps the floor's time.
LineError ReadChanges(LineFollower* f, int64_t sinceMs, int64_t nowMs, RecordReader& reader, long* rows);
