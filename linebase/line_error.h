// The line tools' one error type: what failed, the message, a hint where
// there is one, and the kind of failure a caller branches on. The line tools
// (zepran-report, zepran-ship, the line's database) run off the update path,
// so it holds ordinary strings; the updater and the core keep their fixed
// buffers.
//
// How to use it:
// - A function that can fail returns a LineError (values go out through its
//   parameters); the empty one, LineError{}, is success, and it converts to
//   true when it holds a failure, as std::error_code does:
//       if (LineError e = ReadRecordFile(path, reader)) return Fail(e);
// - Make one with its kind and parts, each without the program's name:
//       return {.Kind = LineErrorKind::File, .What = path, .Message = std::strerror(errno)};
// - A caller that knows more puts its context before the message:
//       return InContext("cannot be opened", std::move(e));  // PATH: cannot be opened: why
// - Branch on Kind, never on the text. Show Text(), after the program's name
//   where the program speaks ("zepran-ship: " + e.Text()).
#pragma once
#include <string>

enum class LineErrorKind {
    None,          // no failure
    Usage,         // wrong arguments, or a configuration that cannot be used
    File,          // a file cannot be opened, read or written
    NotARecord,    // a line is not a line of the record
    Unreachable,   // the database cannot be reached, or the connection is gone: try again later
    Refused,       // the database refused a statement (permissions, a missing table, a full disk)
    RefusedValue,  // it refused a value of one row: that row is kept aside, the rest goes on
    WrongSchema,   // the database holds no schema this program can use (none, older, newer, not UTF-8)
};

// Where the hint stands: after the message in parentheses, "... (see
// zepran-ship --help)", or after a colon, "...: run zepran-ship --init-db".
enum class HintForm { InParentheses, AfterColon };

// (Each text has its {} so that GCC 12 takes one left out of a designated
// initializer without a warning.)
struct [[nodiscard]] LineError {
    LineErrorKind Kind = LineErrorKind::None;
    std::string What{};     // the one thing the message is about, shown before it ("PATH: ..."):
                            // a file's path, an option; empty when the message names it itself
    std::string Message{};  // what happened, on one line
    std::string Hint{};     // what the user can do about it, or empty
    HintForm HintShown = HintForm::InParentheses;

    explicit operator bool() const { return Kind != LineErrorKind::None; }
    // "WHAT: MESSAGE (HINT)", each part only where there is one.
    std::string Text() const;
};

// `e` with `context` before its message ("WHAT: CONTEXT: MESSAGE (HINT)"),
// its kind and hint kept.
LineError InContext(const std::string& context, LineError e);
