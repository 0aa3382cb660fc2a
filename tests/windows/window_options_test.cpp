// The Windows program's command line: its options and --help, their values
// in both forms, what is refused and what is ignored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window_options.h"

namespace {

// Feeds argument lists to ReadWindowOptions and checks its verdict, its problem text and the
// values left in WindowOptions. Read makes the call for every test but the last and copies the
// results into an Outcome, so that the cases compare plain strings. The tests go from the accepted
// forms through ignored arguments and help to the refused forms; the last one searches the help
// text itself.
struct Outcome {
    OptionsVerdict Verdict;
    std::string Problem;
    std::string Record, Serial, Label;  // "-" for none
    std::string Operator, Lot, WorkOrder;
};

// Puts the program's name first, as argv has it, and does so before any pointer is taken: the
// insert moves the strings, and a pointer into a moved one could dangle. The pointers in argv lead
// into args, which must stay unchanged until the results are copied.
Outcome Read(std::vector<std::string> args) {
    args.insert(args.begin(), "zepran.exe");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    WindowOptions o;
    char problem[OptionProblemSize] = "";
    Outcome out;
    out.Verdict = ReadWindowOptions(int(argv.size()), argv.data(), &o, problem);
    // The text counts only with a Wrong verdict; for Run and Help the Outcome's Problem is empty,
    // whatever the buffer holds.
    out.Problem = out.Verdict == OptionsVerdict::Wrong ? problem : "";
    // A null pointer stands for an option that was not given. A value of "-" would look the same
    // here, so no case uses one.
    out.Record = o.RecordPath ? o.RecordPath : "-";
    out.Serial = o.AdapterSerial ? o.AdapterSerial : "-";
    out.Label = o.Label ? o.Label : "-";
    out.Operator = o.Operator ? o.Operator : "-";
    out.Lot = o.Lot ? o.Lot : "-";
    out.WorkOrder = o.WorkOrder ? o.WorkOrder : "-";
    return out;
}

// The rows touch the limits from the allowed side: a serial number of 15 characters, and a label
// of 64 made of '~', the last printable ASCII character. In --label=x=y only the first '=' parts
// name from value, which leaves x=y. The empty row shows that no option at all still means Run.
TEST(WindowOptions, ValuesComeAsTheNextArgumentOrAfterEquals) {
    const struct {
        std::vector<std::string> Args;
        std::string Record, Serial, Label;
    } cases[] = {
        {{}, "-", "-", "-"},
        {{"--record", "C:\\line\\r.jsonl"}, "C:\\line\\r.jsonl", "-", "-"},
        {{"--record=C:\\a b\\r.jsonl"}, "C:\\a b\\r.jsonl", "-", "-"},
        {{"--adapter-serial", "A10KX9QZ", "--label", "bench 1"}, "-", "A10KX9QZ", "bench 1"},
        {{"--label=x=y", "--adapter-serial=123456789012345"}, "-", "123456789012345", "x=y"},
        {{"--label", std::string(64, '~')}, "-", "-", std::string(64, '~')},
    };
    for (const auto& c : cases) {
        const Outcome o = Read(c.Args);
        EXPECT_EQ(o.Verdict, OptionsVerdict::Run) << o.Problem;
        EXPECT_EQ(o.Record, c.Record);
        EXPECT_EQ(o.Serial, c.Serial);
        EXPECT_EQ(o.Label, c.Label);
    }
}

// With the record, the job's texts as on Linux: each at most 64 printable
// ASCII characters, given as the next argument or after '='.
TEST(WindowOptions, TheJobsTextsComeWithTheRecord) {
    // The last row gives --lot before --record and is accepted, so whether the record is missing
    // can be judged only once all arguments are read.
    const struct {
        std::vector<std::string> Args;
        std::string Operator, Lot, WorkOrder;
    } cases[] = {
        {{"--record", "r.jsonl"}, "-", "-", "-"},
        {{"--record", "r.jsonl", "--operator", "J. Doe", "--lot=L-2026-51", "--work-order", "WO 7/1 \"rush\""},
         "J. Doe", "L-2026-51", "WO 7/1 \"rush\""},
        {{"--lot", std::string(64, '~'), "--record=r.jsonl"}, "-", std::string(64, '~'), "-"},
    };
    for (const auto& c : cases) {
        const Outcome o = Read(c.Args);
        EXPECT_EQ(o.Verdict, OptionsVerdict::Run) << o.Problem;
        EXPECT_EQ(o.Operator, c.Operator);
        EXPECT_EQ(o.Lot, c.Lot);
        EXPECT_EQ(o.WorkOrder, c.WorkOrder);
    }
}

// --record-file=x and --labels begin like real options, and -record lacks a dash. Matching by
// prefix would show up in Record, Label or the verdict.
TEST(WindowOptions, OtherArgumentsAreIgnoredAsBefore) {
    // A file dropped on the icon, options of other programs, a near miss.
    const Outcome o = Read({"C:\\Users\\tech\\firmware.bin", "--verbose", "--record-file=x", "-record", "x",
                            "--labels", "/help", "--record", "r.jsonl", "last.bin"});
    EXPECT_EQ(o.Verdict, OptionsVerdict::Run) << o.Problem;
    EXPECT_EQ(o.Record, "r.jsonl");
    EXPECT_EQ(o.Serial, "-");
    EXPECT_EQ(o.Label, "-");
}

// In the last line --label lacks its value after --help, and the verdict is still Wrong: reading
// must not stop at --help.
TEST(WindowOptions, HelpWinsOverTheRunButNotOverAWrongOption) {
    EXPECT_EQ(Read({"--help"}).Verdict, OptionsVerdict::Help);
    EXPECT_EQ(Read({"--record", "r.jsonl", "--help"}).Verdict, OptionsVerdict::Help);
    EXPECT_EQ(Read({"--help", "--label"}).Verdict, OptionsVerdict::Wrong);
}

// The whole message is compared: program, option, reason. The long texts are one past their
// limits, 65 and 16 characters; tab and 0x1B lie below the printable range, 0xE9 above it. A next
// argument that starts with '-' is not taken as a value, so "--record --label x" fails at
// --record. Repeating an option is refused even with the same value.
TEST(WindowOptions, MalformedOptionsAreNamedWithTheirReason) {
    const struct {
        std::vector<std::string> Args;
        std::string Problem;
    } cases[] = {
        {{"--record"}, "zepran.exe: --record: needs a FILE"},
        {{"--record="}, "zepran.exe: --record: needs a FILE"},
        {{"--record", "--label", "x"}, "zepran.exe: --record: needs a FILE"},
        {{"--adapter-serial"}, "zepran.exe: --adapter-serial: needs a SERIAL"},
        {{"--label", "-x"}, "zepran.exe: --label: needs a NAME"},
        {{"--label", std::string(65, 'a')}, "zepran.exe: --label: a label is at most 64 printable ASCII characters"},
        {{"--label", "tab\there"}, "zepran.exe: --label: a label is at most 64 printable ASCII characters"},
        {{"--label", "caf\xE9"}, "zepran.exe: --label: a label is at most 64 printable ASCII characters"},
        {{"--adapter-serial", "1234567890123456"},
         "zepran.exe: --adapter-serial: a serial number is 1 to 15 printable ASCII characters"},
        {{"--adapter-serial", "A1\x1B"},
         "zepran.exe: --adapter-serial: a serial number is 1 to 15 printable ASCII characters"},
        {{"--label", "a", "--label=b"}, "zepran.exe: --label: given twice"},
        {{"--adapter-serial", "A", "--adapter-serial", "A"}, "zepran.exe: --adapter-serial: given twice"},
        {{"--help=1"}, "zepran.exe: --help: takes no value"},
        {{"--help", "--help"}, "zepran.exe: --help: given twice"},
        {{"--operator", "jd"}, "zepran.exe: --operator: needs --record"},
        {{"--adapter-serial", "A", "--work-order", "W"}, "zepran.exe: --work-order: needs --record"},
        {{"--record", "r.jsonl", "--lot"}, "zepran.exe: --lot: needs a NAME"},
        {{"--record", "r.jsonl", "--operator", std::string(65, 'a')},
         "zepran.exe: --operator: a NAME is at most 64 printable ASCII characters"},
        {{"--record", "r.jsonl", "--work-order", "W\x1b"},
         "zepran.exe: --work-order: a NAME is at most 64 printable ASCII characters"},
        {{"--record", "r.jsonl", "--lot", "a", "--lot=b"}, "zepran.exe: --lot: given twice"},
    };
    for (const auto& c : cases) {
        const Outcome o = Read(c.Args);
        // On a wrong verdict the expected text tells which row failed.
        EXPECT_EQ(o.Verdict, OptionsVerdict::Wrong) << c.Problem;
        EXPECT_EQ(o.Problem, c.Problem);
    }
}

TEST(WindowOptions, TheHelpNamesEveryOption) {
    // Each option is looked up together with its value's name, so renaming FILE or NAME in the
    // help fails here too.
    for (const char* option : {"--record FILE", "--adapter-serial SERIAL", "--label NAME", "--operator NAME",
                               "--lot NAME", "--work-order NAME", "--help"})
        EXPECT_NE(std::string(WindowHelpText).find(option), std::string::npos) << option;
}

}  // namespace
