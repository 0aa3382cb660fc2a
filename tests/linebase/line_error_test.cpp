// The line tools' error as the programs show it: what failed, the message,
// the hint in either of its forms, and a caller's context before the message.
#include "linebase/line_error.h"

#include <gtest/gtest.h>

TEST(LineError, ShowsWhatFailedTheMessageAndTheHint) {
    const struct {
        LineError Error;
        const char* Text;
    } cases[] = {
        {{.Kind = LineErrorKind::File, .What = "r.jsonl", .Message = "Permission denied"},
         "r.jsonl: Permission denied"},
        {{.Kind = LineErrorKind::Unreachable, .Message = "server closed the connection"},
         "server closed the connection"},
        {{.Kind = LineErrorKind::Usage, .Message = "--db given twice", .Hint = "see zepran-report --help"},
         "--db given twice (see zepran-report --help)"},
        {{.Kind = LineErrorKind::WrongSchema,
          .Message = "the database has no zepran schema yet",
          .Hint = "run zepran-ship --init-db",
          .HintShown = HintForm::AfterColon},
         "the database has no zepran schema yet: run zepran-ship --init-db"},
        {{.Kind = LineErrorKind::Usage, .What = "ship.conf:2", .Message = "db given twice", .Hint = "see man"},
         "ship.conf:2: db given twice (see man)"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.Error);
        EXPECT_EQ(c.Error.Text(), c.Text);
    }
}

TEST(LineError, TheEmptyOneIsSuccess) {
    const LineError none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.Kind, LineErrorKind::None);
    EXPECT_EQ(none.Text(), "");
}

// The context goes before the message, after what failed; the kind and the
// hint stay, so that the outermost caller still branches on the first.
TEST(LineError, AContextGoesBeforeTheMessage) {
    const LineError file{.Kind = LineErrorKind::File, .What = "/r/a.jsonl", .Message = "No such file or directory"};
    EXPECT_EQ(InContext("cannot be opened", file).Text(), "/r/a.jsonl: cannot be opened: No such file or directory");
    const LineError inner{.Kind = LineErrorKind::Unreachable,
                          .Message = "FATAL: no pg_hba.conf entry",
                          .Hint = "ask the administrator"};
    const LineError outer = InContext("the schema of host=db1 cannot be made current", InContext("migration 2", inner));
    EXPECT_EQ(outer.Kind, LineErrorKind::Unreachable);
    EXPECT_EQ(outer.Text(),
              "the schema of host=db1 cannot be made current: migration 2: FATAL: no pg_hba.conf entry "
              "(ask the administrator)");
}
