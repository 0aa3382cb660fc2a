#!/usr/bin/env python3
"""zepran-board with the real parts: a throwaway PostgreSQL cluster
(tools/scratch_postgres.py), the real zepran-ship following a record file,
and Debian's headless Chromium driven through the DevTools protocol. One
case per run:

  e2e_board.py --list
  e2e_board.py CASE --board build/board/zepran-board --ship build/ship/zepran-ship --source . --build build
"""
import argparse
import sys

ARGS = None
CASES = []


def case(f):
    CASES.append(f)
    return f


def main():
    global ARGS
    if sys.argv[1:] == ["--list"]:
        print("\n".join(c.__name__ for c in CASES))
        return
    p = argparse.ArgumentParser()
    p.add_argument("case")
    for option in ("--board", "--ship", "--source", "--build"):
        p.add_argument(option, required=True)
    ARGS = p.parse_args()
    {c.__name__: c for c in CASES}[ARGS.case]()
    print("PASS: " + ARGS.case)


if __name__ == "__main__":
    main()
