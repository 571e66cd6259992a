#!/usr/bin/env python3
"""Prints the closing count line of a ctest run from its standard output:
passed, skipped and failed apart (CTest's own summary counts a skipped test
as passed). Exits 1 when the output holds no summary.
Usage: tools/counts.py LABEL CTEST-OUTPUT"""
import re
import sys


def counts(out):
    """(passed, skipped, failed) of a ctest output, or None without summary."""
    summaries = re.findall(r"tests passed, (\d+) tests? failed out of (\d+)", out)
    if not summaries:
        return None
    failed, total = (int(n) for n in summaries[-1])
    # The "did not run" list names each skipped test once.
    skipped = len(re.findall(r"^\s*\d+ - \S+ \(Skipped\)$", out, re.M))
    return total - failed - skipped, skipped, failed


def main():
    label, ctest_out = sys.argv[1:3]
    with open(ctest_out, errors="replace") as f:
        found = counts(f.read())
    if found is None:
        print(f"{label}: no CTest summary in {ctest_out}")
        return 1
    print(f"{label}: {found[0]} passed, {found[1]} skipped, {found[2]} failed")
    return 0


sys.exit(main())
