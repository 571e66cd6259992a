#!/usr/bin/env python3
"""A shared-bed suite (cmake/gtest_shared_bed.sh under the skip pattern that
qel_shared_bed_test sets) counts as skipped only when every case skipped, and
fails whenever a case failed, skipped cases beside it or not. Each case runs
a stand-in GoogleTest program under a real CTest.
Usage: shared_bed_test.py SOURCE-DIR"""
import os
import re
import subprocess
import sys
import tempfile

SUMMARY = {
    "pass": "[==========] 2 tests ran.\n[  PASSED  ] 2 tests.\n",
    "pass+skip": "[==========] 2 tests ran.\n[  PASSED  ] 1 test.\n"
                 "[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] S.B\n",
    "skip": "[==========] 2 tests ran.\n[  PASSED  ] 0 tests.\n"
            "[  SKIPPED ] 2 tests, listed below:\n[  SKIPPED ] S.A\n[  SKIPPED ] S.B\n",
    "fail+skip": "[==========] 2 tests ran.\n[  PASSED  ] 0 tests.\n"
                 "[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] S.A\n"
                 "[  FAILED  ] 1 test, listed below:\n[  FAILED  ] S.B\n",
    "crash": "[ RUN      ] S.A\n",
    "none": "[==========] 0 tests ran.\n[  PASSED  ] 0 tests.\n",
}
# case -> (program's exit status, CTest's verdict)
CASES = {
    "pass": (0, "Passed"),
    "pass+skip": (0, "Passed"),
    "skip": (0, "Skipped"),
    "fail+skip": (1, "Failed"),
    "crash": (134, "Failed"),
    "none": (0, "Failed"),
}


def main():
    src = sys.argv[1]
    helpers = open(os.path.join(src, "cmake", "QelHelpers.cmake")).read()
    m = re.search(r'function\(qel_shared_bed_test.*?SKIP_REGULAR_EXPRESSION "([^"]+)"', helpers, re.S)
    assert m, "qel_shared_bed_test sets no skip pattern"
    pattern = m.group(1)
    runner = os.path.join(src, "cmake", "gtest_shared_bed.sh")
    with tempfile.TemporaryDirectory() as d:
        lines = []
        for i, (name, (rc, _)) in enumerate(CASES.items()):
            prog = os.path.join(d, f"prog{i}")
            with open(prog, "w") as f:
                f.write("#!/bin/sh\ncat <<'OUT'\n" + SUMMARY[name] + "OUT\nexit %d\n" % rc)
            os.chmod(prog, 0o755)
            lines.append(f'add_test(case{i} "{runner}" "{prog}")\n'
                         f'set_tests_properties(case{i} PROPERTIES SKIP_REGULAR_EXPRESSION "{pattern}")\n')
        with open(os.path.join(d, "CTestTestfile.cmake"), "w") as f:
            f.writelines(lines)
        out = subprocess.run(["ctest", "--test-dir", d], capture_output=True, text=True).stdout
    bad = 0
    for i, (name, (_, want)) in enumerate(CASES.items()):
        m = re.search(rf"Test\s+#\d+: case{i} \.+\**\s*(\w+)", out)
        got = m.group(1) if m else "missing"
        if got == "Not":  # "Not Run"
            got = "Skipped"
        if got != want:
            print(f"{name}: CTest says {got}, expected {want}")
            bad += 1
    if bad:
        print(out)
        sys.exit(1)
    print(f"{len(CASES)} cases as expected")


main()
