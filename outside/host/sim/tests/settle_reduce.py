#!/usr/bin/env python3
"""Cuts a failing problem of settle_fuzz.py down: drops resources, ties,
groups, fixed resources, nodes and options, and plainer states (nothing
running or failed, no limit, priority or mandatory member, wanted online),
one at a time, keeping each change while the same judgement still fails,
until no change keeps it failing.

Usage: settle_reduce.py PROGRAM SEED [JUDGEMENT] [DIR]
  JUDGEMENT (loop, rules, drift, maximum, unplaced, order; default the
  first the seed breaks); with DIR the reduced policy is written there in
  both orders (rSEED-JUDGEMENT.tvs and -rev.tvs) with its faults beside it
  (.faults). STEP=text keeps only faults at a step whose label holds text.
"""
import copy
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import settle_fuzz  # noqa: E402
import settle_generated_test as sgt  # noqa: E402


def without_resource(p, name):
    q = copy.deepcopy(p)
    q["res"] = [r for r in q["res"] if r["name"] != name]
    q["ties"] = [t for t in q["ties"] if name not in (t[0], t[2])]
    for g in q["groups"]:
        if g["kind"] == "Vorla":
            g["members"] = [m for m in g["members"] if m != name]
            g["mandatory"] = [m for m in g["mandatory"] if m != name]
    gone = {g["name"] for g in q["groups"] if g["kind"] == "Vorla" and not g["members"]}
    q["groups"] = [g for g in q["groups"] if g["kind"] != "Vorla" or g["members"]]
    q["ties"] = [t for t in q["ties"] if t[0] not in gone and t[2] not in gone]
    return q


def without_node(p, node):
    q = copy.deepcopy(p)
    if len(q["nodes"]) <= 1:
        return None
    q["nodes"] = [n for n in q["nodes"] if n["name"] != node]
    for r in q["res"]:
        r["members"] = [m for m in r["members"] if m["node"] != node]
    dropped = {f["name"] for f in q["fixed"] if f["node"] == node}
    q["fixed"] = [f for f in q["fixed"] if f["node"] != node]
    q["ties"] = [t for t in q["ties"] if t[2] not in dropped]
    for g in q["groups"]:
        if g["kind"] == "Move":
            g["members"] = [m for m in g["members"] if m["node"] != node]
        if g["kind"] == "Server":
            g["target"] = min(g["target"], len(q["nodes"]))
    q["groups"] = [g for g in q["groups"] if g["kind"] != "Move" or g["members"]]
    return q


def candidates(p):
    """The smaller problems one change away from p, larger cuts first."""
    for r in p["res"]:
        yield f"drop {r['name']}", without_resource(p, r["name"])
    for i, g in enumerate(p["groups"]):
        q = copy.deepcopy(p)
        del q["groups"][i]
        # A tie of the group goes with it.
        q["ties"] = [t for t in q["ties"] if g["name"] not in (t[0], t[2])]
        yield f"drop group {g['name']}", q
    for n in p["nodes"]:
        yield f"drop node {n['name']}", without_node(p, n["name"])
    for i, f in enumerate(p["fixed"]):
        q = copy.deepcopy(p)
        del q["fixed"][i]
        q["ties"] = [t for t in q["ties"] if t[2] != f["name"]]
        yield f"drop {f['name']}", q
    for i, t in enumerate(p["ties"]):
        q = copy.deepcopy(p)
        del q["ties"][i]
        yield f"drop {' '.join(t)}", q
    for i, r in enumerate(p["res"]):
        for j, m in enumerate(r["members"]):
            q = copy.deepcopy(p)
            del q["res"][i]["members"][j]
            yield f"drop {r['name']}@{m['node']}", q
    for i, r in enumerate(p["res"]):
        for j, m in enumerate(r["members"]):
            for key, plain in (("state", sgt.OFFLINE), ("limit", 0)):
                if m[key] != plain and not (key == "state" and m[key] == sgt.GONE):
                    q = copy.deepcopy(p)
                    q["res"][i]["members"][j][key] = plain
                    yield f"{r['name']}@{m['node']} {key} {plain}", q
        for key, plain in (("priority", 0), ("wanted", True)):
            if r[key] != plain:
                q = copy.deepcopy(p)
                q["res"][i][key] = plain
                yield f"{r['name']} {key} {plain}", q
    for i, g in enumerate(p["groups"]):
        if g["kind"] != "Vorla":
            continue
        for key, plain in (("priority", 0), ("wanted", True), ("mandatory", []), ("constraint", 0)):
            if g[key] != plain:
                q = copy.deepcopy(p)
                q["groups"][i][key] = plain
                yield f"{g['name']} {key} {plain}", q
    for i, n in enumerate(p["nodes"]):
        for key in ("excluded", "gone"):
            if n[key]:
                q = copy.deepcopy(p)
                q["nodes"][i][key] = False
                if key == "gone":
                    for r in q["res"]:
                        for m in r["members"]:
                            if m["node"] == n["name"] and m["state"] == sgt.GONE:
                                m["state"] = sgt.OFFLINE
                    for f in q["fixed"]:
                        if f["node"] == n["name"] and f["state"] == sgt.GONE:
                            f["state"] = sgt.OFFLINE
                    for g in q["groups"]:
                        for m in g.get("members", []):
                            if isinstance(m, dict) and m["node"] == n["name"] and m["state"] == sgt.GONE:
                                m["state"] = sgt.OFFLINE
                yield f"{n['name']} not {key}", q


def fails(prog, tmp, seed, p, judgement, step):
    _, found = settle_fuzz.check(prog, tmp, seed, p)
    return [f for f in found if f[0] == judgement and step in f[1]], found


def reduce(prog, seed, judgement=None, step="", log=print):
    p = settle_fuzz.generate(seed)
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as tmp:
        _, found = settle_fuzz.check(prog, tmp, seed, p)
        found = [f for f in found if step in f[1]]
        if judgement is None:
            judgement = next((k for k in sgt.CHECK_NAMES if any(f[0] == k for f in found)), None)
            if judgement is None:
                log(f"seed {seed} breaks no judgement")
                return None, None, []
        if not any(f[0] == judgement for f in found):
            log(f"seed {seed} does not break {judgement}")
            return judgement, None, []
        changed = True
        while changed:
            changed = False
            for what, q in candidates(p):
                if q is None or not q["res"]:
                    continue
                hit, _ = fails(prog, tmp, seed, q, judgement, step)
                if hit:
                    log(f"  {what}: still {hit[0][1]}: {hit[0][2]}")
                    p, changed = q, True
                    break
        _, found = settle_fuzz.check(prog, tmp, seed, p)
    return judgement, p, found


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    prog, seed = sys.argv[1], int(sys.argv[2])
    rest = sys.argv[3:]
    judgement = rest.pop(0) if rest and rest[0] in sgt.CHECK_NAMES else None
    folder = rest[0] if rest else None
    judgement, p, found = reduce(prog, seed, judgement, os.environ.get("STEP", ""))
    if p is None:
        return 1
    print(sgt.policy(p, False))
    text = "".join(f"{k}: {w}: {v}\n" for k, w, v in found)
    print(text, end="")
    if folder:
        name = f"r{seed}-{judgement}"
        settle_fuzz.write(folder, name, p)
        with open(os.path.join(folder, name + ".faults"), "w") as f:
            f.write(f"settle_fuzz seed {seed}, reduced for {judgement}\n" + text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
