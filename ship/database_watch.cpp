// The database's state as zepran-ship says it, and its waits between tries.
#include "ship/database_watch.h"

#include <algorithm>

namespace {
// Remembers the database's last state and text so that a message is returned once when either
// changes, and an empty string while there is no news.
std::string Become(DatabaseWatch* watch, DatabaseState state, const std::string& text) {
    const bool news = state != watch->State || text != watch->Said;
    watch->State = state;
    watch->Said = text;
    return news ? text : std::string();
}
}  // namespace

std::string NoteFailure(DatabaseWatch* watch, DatabaseState state, const std::string& text) {
    return Become(watch, state, text);
}

std::string NoteConnected(DatabaseWatch* watch, const std::string& shipping) {
    // Connecting does not prove that a refusal is over; NoteShipped does.
    if (watch->State == DatabaseState::Refusing) return {};
    return Become(watch, DatabaseState::Shipping, shipping);
}

std::string NoteShipped(DatabaseWatch* watch, const std::string& shipping) {
    // Only a shipment resets the wait, so connections that keep failing afterwards still back off.
    watch->RetryMs = FirstRetryMs;
    return Become(watch, DatabaseState::Shipping, shipping);
}

int NextRetryMs(DatabaseWatch* watch) {
    // Returns the current wait and doubles the next, up to LastRetryMs.
    const int wait = watch->RetryMs;
    watch->RetryMs = std::min(2 * wait, LastRetryMs);
    return wait;
}
