#!/usr/bin/env python3
"""Breaks the peak of a valgrind massif profile of vorla-sim down by component.

    valgrind --tool=massif --depth=60 --threshold=0.1 --massif-out-file=F vorla-sim --json --fresh ... POLICY
    bench/massif_breakdown.py F [--resources N]

Each allocation stack of the peak snapshot goes to the first component whose
frame pattern it contains (innermost pattern rules first, as listed); with
--resources, the engine's share is also given per resource of the policy.
"""

import argparse
import re
import sys

# (component, patterns): a stack belongs to the first component one of whose
# patterns occurs in any of its frames; the order runs from the most specific.
COMPONENTS = [
    ("binder memory, first tier (150 x 64 KiB)", [r"QelBinderMemory::QelBinderMemory"]),
    ("binder memory, heap tier", [r"QelBinderMemory::", r"qel_mempool"]),
    ("bind history texts (interned)", [r"recordBindLine", r"recordBindHistory"]),
    ("history file buffer", [r"closeCurrentHistory", r"writeHistoryFile"]),
    ("policy text and encoder", [r"encodePolicy", r"encodeText", r"qel_encode"]),
    ("binder records and driver", [r"binder_", r"bindResources"]),
    ("resources (instances, variables, histories)", [r"createResource", r"QelResource::setVariable"]),
    ("relationships", [r"addRelationship", r"setupRelationship"]),
    ("interned texts, other", [r"QelGlobDictionary", r"QelImmStr::"]),
    ("engine pools, other", [r"QelMemAlloc"]),
    ("persistent storage and snapshot", [r"QelPersistent", r"QELsimulation"]),
    ("work item vectors and messages", [r"QelDataVector", r"executeWorkitem"]),
    ("host program (model, rows, orders)", [r"Host::", r"vorlasim::", r"\(anonymous namespace\)::run"]),
]


def parse_peak(path):
    """(total bytes, [(bytes, [frames outermost last])]) of the peak snapshot's leaves."""
    lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
    peak = None
    for i, line in enumerate(lines):
        if line.startswith("heap_tree=peak"):
            peak = i
    if peak is None:
        sys.exit("no peak snapshot (run massif with detailed snapshots)")
    # The snapshot's header is above its tree.
    total = 0
    for line in reversed(lines[:peak]):
        if line.startswith("mem_heap_B="):
            total += int(line.split("=")[1])
        if line.startswith("mem_heap_extra_B="):
            total += int(line.split("=")[1])
        if line.startswith("snapshot="):
            break
    node = re.compile(r"^( *)n(\d+): (\d+) (.*)$")
    stack, leaves = [], []
    for line in lines[peak + 1:]:
        m = node.match(line)
        if not m:
            break
        depth, kids, size, what = len(m.group(1)), int(m.group(2)), int(m.group(3)), m.group(4)
        del stack[depth:]
        stack.append(what)
        if kids == 0:
            leaves.append((size, list(stack)))
    return total, leaves


def classify(frames):
    text = "\n".join(frames)
    for name, pats in COMPONENTS:
        if any(re.search(p, text) for p in pats):
            return name
    return "other (libc, start-up, below the threshold)"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("massif_out")
    ap.add_argument("--resources", type=int, help="the policy's resources, for the cost of each")
    ap.add_argument("--engine-resources", type=int,
                    help="the engine's resources (default: 9 a benchmark resource, plus 8 nodes)")
    a = ap.parse_args(argv)
    total, leaves = parse_peak(a.massif_out)
    by = {}
    for size, frames in leaves:
        k = classify(frames)
        by[k] = by.get(k, 0) + size
    print(f"peak heap (useful + extra): {total / 1e6:.1f} MB")
    for k, v in sorted(by.items(), key=lambda kv: -kv[1]):
        print(f"  {v / 1e6:8.1f} MB  {100 * v / total:5.1f} %  {k}")
    if a.resources:
        eng = a.engine_resources or a.resources * 9 + 8
        model = sum(v for k, v in by.items()
                    if k.startswith(("resources", "relationships", "interned texts, other", "engine pools")))
        print(f"model in the engine (resources, relationships, their texts, other pools): {model / 1e6:.1f} MB, "
              f"{model / eng:.0f} B an engine resource ({eng} of them), {model / a.resources:.0f} B a policy resource")
    return 0


if __name__ == "__main__":
    sys.exit(main())
