// How zepran-ship follows the state of its database: one line said when the
// state changes (reached, lost, refusing, taking the rows again), none for a
// try that fails as the one before did; and the wait before the next try,
// the same for every failure, whether the server cannot be reached or
// refuses the rows (no INSERT right, a read-only database, a full disk).
#pragma once
#include <string>

// Waits between tries at the database: doubled from the first up to the
// last, and back to the first once rows ship again.
constexpr int FirstRetryMs = 1000;
constexpr int LastRetryMs = 30000;

enum class DatabaseState {
    Unknown,      // not tried yet
    Shipping,     // connected, and the last round shipped (or had nothing to ship)
    Unreachable,  // it cannot be reached, or the connection was lost
    Refusing,     // it is reached and refuses the rows (or its schema does not fit)
};

struct DatabaseWatch {
    DatabaseState State = DatabaseState::Unknown;
    std::string Said;            // the last line said of it
    int RetryMs = FirstRetryMs;  // the wait after the next failure
};

// Each returns the line to say, or an empty one when there is nothing new.

// A try failed (Unreachable or Refusing) with `text`.
std::string NoteFailure(DatabaseWatch* watch, DatabaseState state, const std::string& text);
// The connection is made (`shipping` is what to say then: "shipping to
// ..."); while the database refuses, that is no news until rows ship.
std::string NoteConnected(DatabaseWatch* watch, const std::string& shipping);
// A round shipped: the database takes the rows (again), and the wait starts
// from the first again.
std::string NoteShipped(DatabaseWatch* watch, const std::string& shipping);
// The wait before the next try after a failure; the one after it is twice
// as long, up to LastRetryMs.
int NextRetryMs(DatabaseWatch* watch);
