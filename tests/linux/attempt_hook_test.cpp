// The result hook's rules on made-up times (one running, one waiting, an
// older waiting one dropped, the timeout), and the environment it is given
// from a record line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/station/attempt_hook.h"
#include "cli/station/attempt_hook_rules.h"

namespace {

// The tests hand this limit to NextHookAction themselves, so the times below follow from it and
// not from the program's own setting.
constexpr uint32_t TimeoutMs = 10000;

// One step of a station's hooks: a new attempt's line, a turn of the loop
// at `AtMs`, or the running hook's end; with what the rules then say.
enum class Step { Offer, Turn, Ended };
// An Offer is checked against Offered and a Turn against Due; the field that does not apply is
// left as {} and never compared. An Ended step checks nothing itself, and its time is there only
// for the reader.
struct Event {
    Step What;
    uint32_t AtMs;
    HookOffer Offered;  // for Offer
    HookAction Due;     // for Turn
};

// Plays `events` as the supervisor's loop does: an offer to start now, and
// a waiting one due, are started; a timed-out one killed.
void Play(const char* name, const std::vector<Event>& events, bool busyAtEnd) {
    // Each scenario begins with a fresh slot, so none depends on another.
    HookSlot slot;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        switch (e.What) {
        case Step::Offer: {
            // OfferHook only says what to do; the caller must report the start with HookStarted,
            // whose time is the one the timeout counts from.
            const HookOffer got = OfferHook(&slot);
            EXPECT_EQ(got, e.Offered) << name << ", step " << i;
            if (got == HookOffer::StartNow) HookStarted(&slot, e.AtMs);
            break;
        }
        case Step::Turn: {
            // The slot is passed by value or const reference as far as the loop is concerned: the
            // answer takes effect through HookStarted or HookKilled. A killed hook still holds the
            // slot until its Ended step.
            const HookAction got = NextHookAction(slot, TimeoutMs, e.AtMs);
            EXPECT_EQ(got, e.Due) << name << ", step " << i;
            if (got == HookAction::StartWaiting) HookStarted(&slot, e.AtMs);
            if (got == HookAction::KillTimedOut) HookKilled(&slot);
            break;
        }
        // The end starts nothing by itself; a waiting hook is started by the next Turn.
        case Step::Ended:
            HookEnded(&slot);
            break;
        }
    }
    EXPECT_EQ(HookBusy(slot), busyAtEnd) << name;
}

TEST(AttemptHook, OneRunsOneWaitsAndTheOlderWaitingOneIsDropped) {
    using enum Step;
    // The opening step shared by the scenarios below: an offer to an idle slot, started at 0.
    const Event offerNow = {Offer, 0, HookOffer::StartNow, {}};
    Play("alone", {offerNow, {Turn, 500, {}, HookAction::None}, {Ended, 800, {}, {}},
                   {Turn, 900, {}, HookAction::None}},
         false);
    // The waiting hook starts at 400, not at the end at 300, and has not ended when the steps run
    // out, so the slot is still busy.
    Play("one behind the running one, started once it ends",
         {offerNow, {Offer, 100, HookOffer::Waits, {}}, {Turn, 200, {}, HookAction::None}, {Ended, 300, {}, {}},
          {Turn, 400, {}, HookAction::StartWaiting}, {Turn, 500, {}, HookAction::None}},
         true);
    // Each newer offer replaces the waiting one, so only one starts at 500. That start empties the
    // waiting place, and the offer at 600 waits without dropping any.
    Play("a third while one waits takes its place",
         {offerNow, {Offer, 100, HookOffer::Waits, {}}, {Offer, 200, HookOffer::WaitsOlderDropped, {}},
          {Offer, 300, HookOffer::WaitsOlderDropped, {}}, {Ended, 400, {}, {}},
          {Turn, 500, {}, HookAction::StartWaiting}, {Offer, 600, HookOffer::Waits, {}}},
         true);
    Play("the one after an end starts at once",
         {offerNow, {Ended, 100, {}, {}}, {Offer, 200, HookOffer::StartNow, {}}, {Ended, 300, {}, {}}}, false);
}

TEST(AttemptHook, ARunningHookIsKilledAtItsTimeoutOnceAndTheWaitingOneThenStarts) {
    using enum Step;
    // The first hook starts at 1000: nothing is due at 10999, the kill is due at 11000, and at
    // 11100 it is not asked for again. The second starts at 11200, so its own limit falls at 21200
    // and not at a time counted from its offer at 2000.
    Play("killed at the timeout, not before, and once",
         {{Offer, 1000, HookOffer::StartNow, {}}, {Offer, 2000, HookOffer::Waits, {}},
          {Turn, 1000 + TimeoutMs - 1, {}, HookAction::None}, {Turn, 1000 + TimeoutMs, {}, HookAction::KillTimedOut},
          {Turn, 1000 + TimeoutMs + 100, {}, HookAction::None}, {Ended, 1000 + TimeoutMs + 150, {}, {}},
          {Turn, 1000 + TimeoutMs + 200, {}, HookAction::StartWaiting},
          // The one started late has its own full timeout.
          {Turn, 1000 + 2 * TimeoutMs + 199, {}, HookAction::None},
          {Turn, 1000 + 2 * TimeoutMs + 200, {}, HookAction::KillTimedOut}},
         true);
    // 0xFFFFF000 lies 4096 ms before the 32-bit wrap, so the timeout falls at 10000 - 4096 = 5904.
    // The rule must work on the unsigned difference, as the later time is the smaller number. No
    // end is played, so the killed hook leaves the slot busy.
    Play("across the wrap of the monotonic milliseconds",
         {{Offer, 0xFFFFF000u, HookOffer::StartNow, {}}, {Turn, 0xFFFFF000u + TimeoutMs - 1, {}, HookAction::None},
          {Turn, 0xFFFFF000u + TimeoutMs, {}, HookAction::KillTimedOut}},
         true);
}

// The line carries the outcome's number and text but no class, so the class the hook is given has
// to be worked out from 201. Its null image and bridged test how missing facts are passed on.
constexpr char Line[] =
    R"({"format":2,"record_id":"5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12","host":"pc","station":"/dev/ttyUSB0",)"
    R"("label":"bench-1","adapter_serial":"A10KX9QZ","program":{"name":"zepran","version":"1.2","build":"x"},)"
    R"("catalogue":"6b","started":"2026-12-21T04:20:00.123Z","ended":"2026-12-21T04:20:29.081Z",)"
    R"("device":{"number1":2024,"number2":7,"hardware_id":6657,"bootloader_id":519,"software_version":530},)"
    R"("id_text":"(02024:00007) H:1A01 B:0207 S:0212","image":null,"bridged":null,"outcome":201,)"
    R"("outcome_text":"a record of the firmware was not accepted","cause":"refused","percent":40,)"
    R"("records_sent":16,"retries":1,"seconds":28.958,"operator":null,"lot":null,"work_order":null})"
    "\n";

TEST(AttemptHook, TheEnvironmentIsTheSupervisorsWithoutItsZepranVariablesAndTheLinesFacts) {
    // The list ends with a null pointer, as a process environment does. ZEPRAN_CLASS=done would
    // contradict the record, and ZEPRAN_STALE has no new value to replace it, so it has to be
    // removed outright.
    const char* inherited[] = {"PATH=/usr/bin", "ZEPRAN_CLASS=done", "HOME=/root", "ZEPRAN_STALE=1", nullptr};
    std::string id;
    const std::vector<std::string> env = HookEnvironment(inherited, Line, &id);
    EXPECT_EQ(id, "5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12");
    // The whole list is compared, order included. A fact the line lacks is still set, to an empty
    // value, and a null bridged becomes 0, so a hook finds each of these names defined.
    const std::vector<std::string> want = {
        "PATH=/usr/bin",
        "HOME=/root",
        "ZEPRAN_STATION=/dev/ttyUSB0",
        "ZEPRAN_LABEL=bench-1",
        "ZEPRAN_RECORD_ID=5f0c8e1a9b2d4c6e8f1a3b5c7d9e0f12",
        "ZEPRAN_OUTCOME=201",
        "ZEPRAN_OUTCOME_TEXT=a record of the firmware was not accepted",
        "ZEPRAN_CLASS=failed",
        "ZEPRAN_ID_TEXT=(02024:00007) H:1A01 B:0207 S:0212",
        "ZEPRAN_IMAGE=",
        "ZEPRAN_IMAGE_VERSION=",
        "ZEPRAN_BRIDGED=0",
        "ZEPRAN_ADAPTER_SERIAL=A10KX9QZ",
        "ZEPRAN_UNIT_SERIAL=",
    };
    EXPECT_EQ(env, want);
}

TEST(AttemptHook, ALineThatIsNoRecordGivesNoEnvironment) {
    const char* inherited[] = {"PATH=/usr/bin", nullptr};
    // The last line is valid JSON but lacks the rest of a record. Each must give an empty list,
    // without even the inherited PATH, so the caller can tell a refusal from an environment.
    for (const char* line : {"", "\n", "not json\n", R"({"format":2})"}) {
        std::string id = "left";
        EXPECT_TRUE(HookEnvironment(inherited, line, &id).empty()) << line;
    }
}

}  // namespace
