// The whole line configuration as the simulated adapter took it during an
// attempt's set-up: every setting, its values, their order, and nothing else.
#include <gtest/gtest.h>

#include <ostream>

#include "control/attempt.h"
#include "fixture.h"

namespace sim {
void PrintTo(const SettingMade& s, std::ostream* os) {
    static const char* const names[] = {"FlowControl", "DataCharacteristics", "BaudRate",
                                        "LatencyTimer", "Chars"};
    *os << names[s.Kind] << "(" << s.Values[0] << ", " << s.Values[1] << ", " << s.Values[2]
        << ", " << s.Values[3] << ")";
}
}  // namespace sim

namespace {

struct LineSettingsTest : SimFixture {};

// 38400 baud, 8 data bits, one stop bit (0), no parity (0), no flow control
// (mode 0, XON 0, XOFF 0), a 4 ms latency timer, carriage return (13) as the
// event character, enabled, and the error character 0, disabled.
const sim::SettingMade AttemptSetUp[] = {
    {sim::SettingMade::FlowControl, {0, 0, 0, 0}},
    {sim::SettingMade::DataCharacteristics, {8, 0, 0, 0}},
    {sim::SettingMade::BaudRate, {38400, 0, 0, 0}},
    {sim::SettingMade::LatencyTimer, {4, 0, 0, 0}},
    {sim::SettingMade::Chars, {13, 1, 0, 0}},
};

TEST_F(LineSettingsTest, AttemptSetsTheWholeLineInOrderAndNothingElse) {
    // No device: the attempt sets the line up, searches in vain and returns,
    // leaving the adapter open with what it set.
    EXPECT_EQ(OutcomeCode(RunUpdateAttempt()), 1);
    ASSERT_TRUE(sim::Settings().Open);
    EXPECT_EQ(sim::SettingsMade(),
              std::vector<sim::SettingMade>(std::begin(AttemptSetUp), std::end(AttemptSetUp)));
}

}  // namespace
