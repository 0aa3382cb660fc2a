// A guard that makes a table of operations filled in order fail to compile.
// Several operations of one table share a signature (break on, break off and
// close do), so a list in order would compile with two of them swapped; a
// table filled by name (designated initializers) cannot swap them.
//
// Put it first in the table: `FilledByName ByName = {};`. Filled by name, the
// guard is left to its default; filled in order, the first function would
// have to become the guard, which no function can.
#pragma once

struct FilledByName {
    constexpr FilledByName() = default;
};
