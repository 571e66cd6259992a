#!/usr/bin/env python3
"""Prints how many tests CTest skipped and why, from a ctest run's standard
output (its "did not run" list) and the build tree's LastTest.log.
Usage: tools/skipped.py LABEL CTEST-OUTPUT BUILD-DIR"""
import re
import sys


def outputs(log):
    """Test name -> its output, from LastTest.log."""
    found = {}
    for block in re.split(r"\n-{58}\n\n", log):
        m = re.search(r'^\d+/\d+ Test: (.+)$', block, re.M)
        o = re.search(r"Output:\n-{58}\n(.*?)<end of output>", block, re.S)
        if m and o:
            found[m.group(1)] = o.group(1)
    return found


def reason(text):
    lines = [l.strip() for l in text.splitlines() if l.strip()]
    for i, l in enumerate(lines):
        # GoogleTest: "file:line: Skipped" and the message on the next line.
        if l.endswith(": Skipped") and i + 1 < len(lines):
            return lines[i + 1]
    for l in reversed(lines):
        if "skip" in l.lower() or "xfail" in l.lower():
            return l
    return lines[-1] if lines else "(no output)"


def main():
    label, ctest_out, build = sys.argv[1:4]
    with open(ctest_out, errors="replace") as f:
        out = f.read()
    names = re.findall(r"^\s*\d+ - (\S+) \(Skipped\)$", out, re.M)
    try:
        with open(build + "/Testing/Temporary/LastTest.log", errors="replace") as f:
            outs = outputs(f.read())
    except OSError:
        outs = {}
    print(f"{label}: {len(names)} skipped")
    for n in names:
        print(f"  {n}: {reason(outs.get(n, ''))}")


main()
