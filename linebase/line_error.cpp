// The line tools' error, as text.
#include "linebase/line_error.h"

#include <utility>

// Builds an error's shown text from its parts and stacks context in front of its message.
std::string LineError::Text() const {
    std::string text = What.empty() ? Message : What + ": " + Message;
    if (!Hint.empty()) text += HintShown == HintForm::InParentheses ? " (" + Hint + ")" : ": " + Hint;
    return text;
}

LineError InContext(const std::string& context, LineError e) {
    // Contexts nest outermost first: adding "b" and then "a" to "why" gives "a: b: why".
    e.Message = context + ": " + e.Message;
    return e;
}
