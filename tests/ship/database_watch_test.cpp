// What zepran-ship says about its database and how long it waits between
// tries: a line per change of state, none per try, and the same growing
// wait whether the server is away or refuses the rows.
#include "ship/database_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// One step of a run: what happened, and what is said and waited then.
enum class Step { Connected, Shipped, Lost, Refused, Unreachable };
struct Event {
    Step What;
    std::string Text;  // of a failure
};

constexpr const char* Shipping = "shipping to host=db1";

// The lines said, and the wait after each failure, for a run of events.
std::vector<std::string> SaidFor(const std::vector<Event>& events, std::vector<int>* waits) {
    DatabaseWatch watch;
    std::vector<std::string> said;
    for (const Event& e : events) {
        std::string line;
        switch (e.What) {
        case Step::Connected: line = NoteConnected(&watch, Shipping); break;
        case Step::Shipped: line = NoteShipped(&watch, Shipping); break;
        case Step::Lost:
        case Step::Unreachable: line = NoteFailure(&watch, DatabaseState::Unreachable, e.Text); break;
        case Step::Refused: line = NoteFailure(&watch, DatabaseState::Refusing, e.Text); break;
        }
        if (!line.empty()) said.push_back(line);
        if (e.What == Step::Lost || e.What == Step::Refused || e.What == Step::Unreachable)
            waits->push_back(NextRetryMs(&watch));
    }
    return said;
}
}  // namespace

TEST(ShipDatabaseWatch, EachChangeOfStateIsSaidOnceAndEveryFailureWaitsLongerEachTime) {
    const Event connected{Step::Connected, ""}, shipped{Step::Shipped, ""};
    const Event noInsert{Step::Refused, "refused: permission denied for table attempt"};
    const Event readOnly{Step::Refused, "refused: cannot execute INSERT in a read-only transaction"};
    const Event away{Step::Unreachable, "cannot be reached: no such file"};
    const Event lost{Step::Lost, "the connection to the database was lost"};
    struct {
        const char* Name;
        std::vector<Event> Events;
        std::vector<std::string> Said;
        std::vector<int> Waits;
    } const cases[] = {
        {"reached and shipping", {connected, shipped, shipped, shipped}, {Shipping}, {}},
        {"refusing the rows: each try connects and is refused again",
         {connected, noInsert, connected, noInsert, connected, noInsert, connected, noInsert, connected, noInsert,
          connected, noInsert, connected, noInsert},
         {Shipping, noInsert.Text},
         {1000, 2000, 4000, 8000, 16000, 30000, 30000}},
        {"refusing, then taking the rows again: said, and the wait from the start",
         {connected, noInsert, connected, noInsert, connected, shipped, noInsert},
         {Shipping, noInsert.Text, Shipping, noInsert.Text},
         {1000, 2000, 1000}},
        {"refusing for another reason", {connected, noInsert, connected, readOnly, connected, readOnly},
         {Shipping, noInsert.Text, readOnly.Text}, {1000, 2000, 4000}},
        {"away from the start, then back",
         {away, away, away, away, connected, shipped},
         {away.Text, Shipping},
         {1000, 2000, 4000, 8000}},
        {"lost, away, back", {connected, shipped, lost, away, away, connected, shipped},
         {Shipping, lost.Text, away.Text, Shipping}, {1000, 2000, 4000}},
        {"lost while refusing: reached again is news", {connected, noInsert, lost, connected, noInsert},
         {Shipping, noInsert.Text, lost.Text, Shipping, noInsert.Text}, {1000, 2000, 4000}},
    };
    for (const auto& c : cases) {
        std::vector<int> waits;
        EXPECT_EQ(SaidFor(c.Events, &waits), c.Said) << c.Name;
        EXPECT_EQ(waits, c.Waits) << c.Name;
    }
}
