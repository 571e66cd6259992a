#!/usr/bin/env python3
"""Checks tools/counts.py on ctest outputs: a skipped test is counted apart
from the passed ones, failures as failed, and an output without summary is
an error.

    counts_test.py ROOT
"""
import os
import subprocess
import sys
import tempfile

RUN = """\
 1/5 Test #1: A.one ....................   Passed    0.01 sec
 2/5 Test #2: A.two ....................***Skipped   0.01 sec
 3/5 Test #3: A.three ..................***Failed    0.01 sec
 4/5 Test #4: A.four ...................   Passed    0.01 sec
 5/5 Test #5: A.five ...................***Skipped   0.01 sec

80% tests passed, 1 tests failed out of 5

Total Test time (real) =   0.05 sec

The following tests did not run:
\t  2 - A.two (Skipped)
\t  5 - A.five (Skipped)

The following tests FAILED:
\t  3 - A.three (Failed)
"""

CLEAN = """\
 1/2 Test #1: A.one ....................   Passed    0.01 sec
 2/2 Test #2: A.two ....................   Passed    0.01 sec

100% tests passed, 0 tests failed out of 2
"""


def run(root, text):
    with tempfile.NamedTemporaryFile("w", suffix=".log", delete=False) as f:
        f.write(text)
    try:
        p = subprocess.run([sys.executable, os.path.join(root, "tools", "counts.py"), "tests", f.name],
                           capture_output=True, text=True)
        return p.returncode, p.stdout.strip()
    finally:
        os.unlink(f.name)


def main():
    root = os.path.abspath(sys.argv[1])
    cases = [
        (RUN, 0, "tests: 2 passed, 2 skipped, 1 failed"),
        (CLEAN, 0, "tests: 2 passed, 0 skipped, 0 failed"),
        ("no summary here\n", 1, None),
    ]
    bad = 0
    for text, rc, line in cases:
        got_rc, got = run(root, text)
        if got_rc != rc or (line is not None and got != line):
            print(f"expected {rc} {line!r}, got {got_rc} {got!r}")
            bad += 1
    return 1 if bad else 0


sys.exit(main())
