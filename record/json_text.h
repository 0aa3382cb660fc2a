// A byte of a text as it stands inside a JSON string, for the record and
// every --json output: one rule, so that a path or a serial number that is
// not UTF-8 comes back byte for byte.
#pragma once
#include <cstddef>

// "\u00xx" and its NUL.
constexpr size_t JsonByteSize = 7;

// '"' and '\' escaped, bytes outside printable ASCII as \u00xx, any other
// byte itself; returns the length written (without the NUL).
size_t JsonEscapedByte(unsigned char c, char out[JsonByteSize]);
