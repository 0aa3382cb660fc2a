#!/usr/bin/env python3
"""Shows where two logs first part: the line number, a few lines before it
from both, and the differing lines themselves around the first differing
character (a written record is a line of several thousand characters).

  first_difference.py BEFORE AFTER [CONTEXT]   prints nothing when they are equal
"""
import sys

WIDTH = 150


def around(line, column):
    """`line` cut to WIDTH characters that show `column`."""
    if len(line) <= WIDTH:
        return line
    start = max(0, min(column - WIDTH // 3, len(line) - WIDTH))
    return ("..." if start else "") + line[start:start + WIDTH] + ("..." if start + WIDTH < len(line) else "")


def first_difference(before, after, context=3):
    n = 0
    while n < len(before) and n < len(after) and before[n] == after[n]:
        n += 1
    if n == len(before) and n == len(after):
        return []
    out = [f"  first difference at line {n + 1}"]
    for k in range(max(0, n - context), n):
        out.append(f"    {k + 1:>8}   {around(before[k], 0)}")
    b = before[n] if n < len(before) else None
    a = after[n] if n < len(after) else None
    column = 0
    if b is not None and a is not None:
        while column < len(b) and column < len(a) and b[column] == a[column]:
            column += 1
    for side, line in (("before", b), ("after ", a)):
        shown = "(the log ends here)" if line is None else around(line, column)
        out.append(f"    {n + 1:>8} {side[0]} {shown}")
    for side, lines in (("before", before), ("after", after)):
        rest = lines[n + 1:n + 1 + context]
        if rest:
            out.append(f"    then, {side}:")
            out += [f"    {n + 2 + k:>8}   {around(line, 0)}" for k, line in enumerate(rest)]
    return out


def read_lines(path):
    with open(path, encoding="ascii", errors="replace") as f:
        return f.read().splitlines()


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    context = int(sys.argv[3]) if len(sys.argv) == 4 else 3
    for line in first_difference(read_lines(sys.argv[1]), read_lines(sys.argv[2]), context):
        print(line)
