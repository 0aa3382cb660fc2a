// What the report keeps of a record's devices: the line's id_text, or,
// where the line has none (format 1), the pane's ID line made from the
// device's words, or only its two numbers where the line gives no more.
#include <gtest/gtest.h>

#include <string>

#include "report/record_reader.h"

TEST(ReportReader, ADeviceIsShownByItsIdTextOrByItsWords) {
    const std::string record = R"({"station":"sim-1","started":"2026-12-21T06:00:00.000Z",)"
                               R"("ended":"2026-12-21T06:00:30.000Z","outcome":0,"seconds":30)";
    struct Case {
        std::string Fields;
        bool Known;
        const char* IdText;
    };
    const Case cases[] = {
        {R"(,"device":{"number1":2024,"number2":7},"id_text":"(02024:00007) H:1A01 B:0207 S:0212")", true,
         "(02024:00007) H:1A01 B:0207 S:0212"},
        {R"(,"device":{"number1":7,"number2":1234,"hardware_id":6699,"bootloader_id":11,"software_version":0})", true,
         "(00007:01234) H:1A2B B:000B S:0000"},
        {R"(,"device":{"number1":7,"number2":1234,"hardware_id":6699,"bootloader_id":11,"software_version":0},)"
         R"("id_text":"")",
         true, "(00007:01234) H:1A2B B:000B S:0000"},
        {R"(,"device":{"number1":1,"number2":2,"hardware_id":3})", true, "(00001:00002)"},
        {R"(,"device":null,"id_text":"(00001:00002) H:0003 B:0004 S:0005")", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        Attempt a;
        const LineError e = ParseRecordLine(record + c.Fields + "}", a);
        ASSERT_FALSE(e) << c.Fields << ": " << e.Text();
        EXPECT_EQ(a.Device.Known, c.Known) << c.Fields;
        EXPECT_EQ(a.Device.IdText, c.IdText) << c.Fields;
    }
    // The device behind a bridge likewise, and none where there is no bridge.
    Attempt a;
    ASSERT_FALSE(ParseRecordLine(record + R"(,"bridged":{"device":{"number1":5,"number2":6,"hardware_id":1,)"
                                          R"("bootloader_id":2,"software_version":3},"outcome":201}})",
                                 a));
    EXPECT_TRUE(a.Bridged);
    EXPECT_EQ(a.BridgedDevice.IdText, "(00005:00006) H:0001 B:0002 S:0003");
    EXPECT_EQ(a.BridgedOutcome, 201);
    ASSERT_FALSE(ParseRecordLine(record + R"(,"bridged":null})", a));
    EXPECT_FALSE(a.Bridged);
    EXPECT_FALSE(a.BridgedDevice.Known);
}
