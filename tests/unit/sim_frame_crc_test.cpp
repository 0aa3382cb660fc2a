// The simulated device's own frame CRC, against literal values: it is kept
// apart from the program's, so it is held to the values, not to the program.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/device_protocol.h"

namespace {

struct CrcCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    uint16_t Crc;
};
void PrintTo(const CrcCase& c, std::ostream* os) { *os << c.Name; }

class SimFrameCrc : public ::testing::TestWithParam<CrcCase> {};

TEST_P(SimFrameCrc, KnownValue) {
    const CrcCase& c = GetParam();
    EXPECT_EQ(devproto::Crc16(c.Bytes.data(), uint32_t(c.Bytes.size())), c.Crc);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimFrameCrc,
    ::testing::Values(CrcCase{"Empty", {}, 0x7777},
                      CrcCase{"Digits", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x32D2},
                      // A frame with its CRC appended, low byte first, checks to 0.
                      CrcCase{"DigitsWithTheirCrc",
                              {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xD2, 0x32}, 0x0000}),
    [](const ::testing::TestParamInfo<CrcCase>& info) { return std::string(info.param.Name); });

// The request the device builds checks to 0 over its whole length.
TEST(SimFrameCrc, BuiltRequestChecksToZero) {
    const uint8_t body[] = {0x01, 0x02, 0x03};
    uint8_t frame[devproto::Overhead + sizeof body];
    const uint32_t length = devproto::BuildRequest(frame, devproto::CmdWrite, 7, body, sizeof body);
    ASSERT_EQ(length, sizeof frame);
    EXPECT_EQ(devproto::Crc16(frame, length), 0);
}

}  // namespace
