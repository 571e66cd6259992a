#!/usr/bin/env python3
"""Checks that every project path the documents name exists.

Reads every *.md file of the checkout (git ls-files, else a walk that leaves
out build/ and .git/) and takes each span in single backticks. A span (or
the first word of a span with blanks) that starts with a top-level folder
of the checkout is a path: a trailing ":line" or "::function" is dropped,
"{a,b}" alternatives are expanded, a "*" is a glob that must match a file
or folder, and spans with placeholders ("<name>", "...", "%s", "$VAR")
are left aside. Prints every path that names nothing and exits 1 if any.

    doc_paths.py [ROOT]
"""
import fnmatch
import os
import re
import subprocess
import sys

FENCE = re.compile(r"^(```|~~~).*?^\1", re.S | re.M)
SPAN = re.compile(r"`([^`\n]+)`")
PLACEHOLDER = re.compile(r"<[^>]*>|\.\.\.|%[sdu]|\$|\[|\]")
SUFFIX = re.compile(r"(::[A-Za-z_~][\w:~]*|:\d+(-\d+)?)$")


def tracked_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True,
                             capture_output=True).stdout.decode()
        files = [f for f in out.split("\0") if f]
        if files:
            return [f for f in files if os.path.lexists(os.path.join(root, f))]
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for d, dirs, names in os.walk(root):
        rel = os.path.relpath(d, root)
        if rel == ".":
            dirs[:] = [x for x in dirs if x not in ("build", ".git")]
        files += [os.path.normpath(os.path.join(rel, n)) for n in names]
    return files


def expand_braces(text):
    m = re.search(r"\{([^{}]*)\}", text)
    if not m:
        return [text]
    out = []
    for alt in m.group(1).split(","):
        out += expand_braces(text[:m.start()] + alt + text[m.end():])
    return out


def candidates(span, tops):
    text = span.strip()
    if " " in text or "\t" in text:
        text = text.split()[0]
    text = SUFFIX.sub("", text).rstrip(".,;")
    if "/" not in text or text.split("/", 1)[0] not in tops:
        return []
    if PLACEHOLDER.search(text):
        return []
    return expand_braces(text)


def exists(path, root, entries):
    if "*" in path or "?" in path:
        pat = path.rstrip("/")
        return any(fnmatch.fnmatchcase(e, pat) for e in entries)
    return os.path.lexists(os.path.join(root, path))


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), "..", ".."))
    files = tracked_files(root)
    tops = {f.split("/", 1)[0] for f in files if "/" in f}
    entries = set(files)
    for f in files:
        parts = f.split("/")
        entries.update("/".join(parts[:i]) for i in range(1, len(parts)))
    docs = sorted(f for f in files if f.endswith(".md") and not f.startswith("build/"))
    missing = []
    checked = 0
    for doc in docs:
        with open(os.path.join(root, doc), encoding="utf-8") as fh:
            text = FENCE.sub("", fh.read())
        for lineno, line in enumerate(text.splitlines(), 1):
            for span in SPAN.findall(line):
                for path in candidates(span, tops):
                    checked += 1
                    if not exists(path, root, entries):
                        missing.append(f"{doc}:{lineno}: `{path}`")
    for m in missing:
        print(m)
    print(f"{checked} paths in {len(docs)} documents, {len(missing)} missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
