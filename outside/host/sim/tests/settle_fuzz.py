#!/usr/bin/env python3
"""Larger generated policies than settle_generated_test.py writes, settled
and judged by that test's chain and judge (a developer tool: it finds faults
that are not all mended, so it is no CTest test).

A problem of a seed has 2 to 8 nodes on two or three sites and up to 10
floating resources with ranked options and shuffled names, defined in a
shuffled order, with some of: long StartsAfter/DependsOn chains, up to three
vorla groups, one supporter with 2 to 8 DependsOn holders and usage limits
0-3 on its instances, a ring of CollocatedSite/Collocated ties, the random
ties, orders, fixed resources, move and server groups of the generated test.
Orders run from a later generated resource to an earlier one, so the policy
has no cycle of them. Every random choice depends on the seed alone.

GROUP_TIES=1 adds to a problem with vorla groups one to three ties with a
group at an end (between two groups, between a group and a resource, from a
member toward another group), judged as the ties between the members they
reach (settle_generated_test.member_ties).

Each problem runs in both definition orders through run_chain and is judged
for loop, rules, drift, unplaced and order; the count against the exhaustive
model (maximum) only where the model's search is small enough (at most
EXHAUSTIVE placements, default 20000).

Usage: settle_fuzz.py PROGRAM FIRST COUNT [JOBS] [--write DIR]
  prints per seed the broken judgements and a tally; --write DIR writes a
  failing seed's policy in both orders (DIR/sSEED.tvs, DIR/sSEED-rev.tvs).
  SEED=k runs seed k alone and prints its policy and faults. CHECKS (a list,
  or all) chooses the judgements reported (default: all).
See settle_reduce.py for cutting a failing problem down.
"""
import math
import os
import random
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import settle_generated_test as sgt  # noqa: E402

ONLINE, OFFLINE, FAILED, GONE = sgt.ONLINE, sgt.OFFLINE, sgt.FAILED, sgt.GONE
EXHAUSTIVE = int(os.environ.get("EXHAUSTIVE", "20000"))
# Letters no node, fixed resource or group name starts with.
LETTERS = "abcdhkpqrtuvwxyz"
SHAPES = ["chain", "usage-holders", "ring", "groups-2", "groups-3", "group-ties"]
# GROUP_TIES=1 adds ties with a vorla group at an end to the problems that
# have vorla groups (from a generator of their own: the rest of a seed's
# problem stays the same).
GROUP_TIES = os.environ.get("GROUP_TIES") == "1"


def vorla_names(p):
    return {g["name"] for g in p["groups"] if g["kind"] == "Vorla"}


def instances(p, rows):
    """As the generated test's, with every vorla group's row left out."""
    fixed = {f["name"] for f in p["fixed"]}
    groups = vorla_names(p)
    out = []
    for n, r in sorted(rows.items()):
        if r["node"] == "-" or r["observed"].split(",")[0] != "Available" or n in groups:
            continue
        out += [n] if n in fixed else [f"{n}@{x}" for x in r["node"].split(",")]
    return out


def placements(p):
    """An upper bound of the placements the exhaustive model searches."""
    wanted = sgt.wanted_online(p)
    return math.prod(len(r["members"]) + 1 for r in p["res"] if r["name"] in wanted)


class Rules(sgt.Rules):
    """The generated test's rules; the count against the model only where
    its search is small enough."""

    def __init__(self, p):
        super().__init__(p)
        self.exhaustive = placements(p) <= EXHAUSTIVE

    def most(self, *args, **kwargs):
        if not self.exhaustive:
            return None
        return super().most(*args, **kwargs)


sgt.instances = instances
sgt.Rules = Rules


def group_ties(rnd, names, groups, ties):
    """Adds one to three ties with a vorla group at an end (between two
    groups, from a member or another resource toward a group, from a group
    toward a resource outside it), each at a place of its own among ties;
    returns whether one was added. Drawn from rnd alone, so the rest of the
    problem stays as its seed makes it."""
    kinds = ["Collocated", "Collocated", "CollocatedSite", "CollocatedSite", "AntiCollocated",
             "AntiCollocatedSite", "Affinity", "AntiAffinity"]
    added = 0
    for _ in range(1 + rnd.randrange(3)):
        g = rnd.choice(groups)
        other = [h for h in groups if h is not g]
        form, kind = rnd.randrange(4), rnd.choice(kinds)
        outside = [n for n in names if n not in g["members"]]
        if form == 0 and other:
            a, b = g["name"], rnd.choice(other)["name"]
        elif form == 1 and outside:
            a, b = rnd.choice(outside), g["name"]
        elif form == 2 and outside:
            a, b = g["name"], rnd.choice(outside)
        elif other:
            a, b = rnd.choice(g["members"]), rnd.choice(other)["name"]
        else:
            continue
        if (a, kind, b) not in ties:
            ties.insert(rnd.randrange(len(ties) + 1), (a, kind, b))
            added += 1
    return added > 0


def generate(seed):
    rnd = random.Random(seed)
    sites = 2 + rnd.randrange(2)
    nodes = []
    for k in range(2 + rnd.randrange(7)):
        nodes.append({"name": f"n{k}", "site": 1 + (k % sites if k < sites else rnd.randrange(sites)),
                      "excluded": rnd.randrange(12) == 0, "gone": rnd.randrange(12) == 0})
    gone = {n["name"] for n in nodes if n["gone"]}
    count = 3 + rnd.randrange(8)
    names = [f"{c}{d}" for c in LETTERS for d in range(1, 10)]
    names = rnd.sample(names, count)
    res = []
    for i in range(count):
        members, running = [], False
        if rnd.randrange(10):
            for n in rnd.sample(nodes, 1 + rnd.randrange(min(4, len(nodes)))):
                state = OFFLINE
                if rnd.randrange(5) == 0 and not running:
                    state, running = ONLINE, True
                elif rnd.randrange(10) == 0:
                    state = FAILED
                if n["name"] in gone:
                    state = GONE
                members.append({"node": n["name"], "state": state, "limit": 0})
        res.append({"name": names[i], "wanted": rnd.randrange(8) != 0, "members": members,
                    "priority": rnd.choice([0, 0, 0, 100, 200])})
    fixed = []
    for i in range(rnd.randrange(3)):
        n, state = rnd.choice(nodes)["name"], rnd.choice([ONLINE, ONLINE, OFFLINE, FAILED])
        fixed.append({"name": f"f{i}", "node": n, "state": GONE if n in gone else state})
    ties, shapes = [], set()

    def add(a, kind, b):
        if a != b and (a, kind, b) not in ties:
            ties.append((a, kind, b))

    def order(i, kind, j):
        # Orders run from the later generated resource to the earlier.
        add(names[max(i, j)], kind, names[min(i, j)])

    if count >= 3 and rnd.randrange(2) == 0:
        shapes.add("chain")
        chain = sorted(rnd.sample(range(count), 3 + rnd.randrange(count - 2)))
        for a, b in zip(chain, chain[1:]):
            order(b, rnd.choice(["StartsAfter", "StartsAfter", "DependsOn"]), a)
    if count >= 3 and rnd.randrange(3) == 0:
        shapes.add("usage-holders")
        s = rnd.randrange(count - 2)
        holders = rnd.sample(range(s + 1, count), min(count - s - 1, 2 + rnd.randrange(7)))
        if len(holders) >= 2:
            for h in holders:
                order(h, "DependsOn", s)
            for m in res[s]["members"]:
                m["limit"] = rnd.choice([0, 1, 1, 2, 2, 3])
    if count >= 3 and rnd.randrange(3) == 0:
        shapes.add("ring")
        ring = rnd.sample(range(count), 3 + rnd.randrange(min(count, 6) - 2))
        for a, b in zip(ring, ring[1:] + ring[:1]):
            add(names[a], rnd.choice(["CollocatedSite", "CollocatedSite", "Collocated"]), names[b])
    for _ in range(rnd.randrange(count + 3)):
        a, b, kind = rnd.randrange(count), rnd.randrange(count), rnd.choice(sgt.TIES + sgt.ORDERS)
        if kind in sgt.ORDERS and fixed and rnd.randrange(3) == 0:
            add(names[a], kind, rnd.choice(fixed)["name"])
        elif kind in sgt.ORDERS:
            order(a, kind, b)
        else:
            add(names[a], kind, names[b])
    groups = []
    free = list(names)
    rnd.shuffle(free)
    for k in range(rnd.choice([0, 1, 1, 2, 3])):
        if len(free) < 2:
            break
        size = 2 + rnd.randrange(min(len(free), 5) - 1)
        ms, free = free[:size], free[size:]
        groups.append({"kind": "Vorla", "name": f"g{k + 1}", "members": ms,
                       "constraint": rnd.choice([0, 1, 2, 4, 8]), "priority": rnd.choice([0, 100, 300]),
                       "wanted": rnd.randrange(6) != 0, "mandatory": [m for m in ms if rnd.randrange(3) == 0]})
    if len(groups) >= 2:
        shapes.add(f"groups-{len(groups)}")
    if GROUP_TIES and groups and group_ties(random.Random(f"group-ties {seed}"), names, groups, ties):
        shapes.add("group-ties")
    if rnd.randrange(8) == 0:
        first = rnd.randrange(2)
        ms = [{"node": n["name"], "state": GONE if n["name"] in gone else ONLINE if i == 0 and first else OFFLINE}
              for i, n in enumerate(rnd.sample(nodes, min(3, len(nodes))))]
        groups.append({"kind": "Move", "name": "mg", "members": ms})
    if rnd.randrange(10) == 0:
        groups.append({"kind": "Server", "name": "sg", "target": 1 + rnd.randrange(len(nodes))})
    rnd.shuffle(res)
    rnd.shuffle(ties)
    return {"nodes": nodes, "res": res, "fixed": fixed, "ties": ties, "groups": groups,
            "shapes": sorted(shapes)}


def kinds(p):
    return sgt.present(p) | set(p.get("shapes", ())) | {"all"}


def check(prog, tmp, seed, p=None):
    """The faults of a problem (of the seed unless p is given): (judgement,
    step, text) for both orders, as settle_generated_test.check judges."""
    if p is None:
        p = generate(seed)
    return sgt.judge_both(prog, tmp, seed, p)


def write(folder, name, p):
    os.makedirs(folder, exist_ok=True)
    for reverse in (False, True):
        with open(os.path.join(folder, f"{name}{'-rev' if reverse else ''}.tvs"), "w") as f:
            f.write(sgt.policy(p, reverse))


def main():
    args = list(sys.argv[1:])
    folder = None
    if "--write" in args:
        i = args.index("--write")
        folder = args[i + 1]
        del args[i:i + 2]
    if len(args) < 3 and not (args and os.environ.get("SEED")):
        sys.exit(__doc__)
    prog = args[0]
    only = os.environ.get("SEED")
    if only:
        seeds = [int(only)]
    else:
        first, count = int(args[1]), int(args[2])
        seeds = list(range(first, first + count))
    jobs = int(args[3]) if len(args) > 3 else 2
    checks = sgt.kinds_of(os.environ.get("CHECKS"), sgt.CHECK_NAMES + ["harness"],
                          sgt.CHECK_NAMES + ["harness"])
    tally = {}  # kind -> [problems, then per judgement the problems that broke it]
    judged_max = 0
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as tmp:
        with ThreadPoolExecutor(jobs) as ex:
            for seed, (p, found) in zip(seeds, ex.map(lambda s: check(prog, tmp, s), seeds)):
                found = [f for f in found if f[0] in checks]
                judged_max += placements(p) <= EXHAUSTIVE
                hit = {k for k, _, _ in found}
                for kind in kinds(p):
                    t = tally.setdefault(kind, [0] * (1 + len(sgt.CHECK_NAMES)))
                    t[0] += 1
                    for i, c in enumerate(sgt.CHECK_NAMES):
                        t[1 + i] += c in hit
                if only:
                    print(sgt.policy(p, False))
                for k in sgt.CHECK_NAMES + ["harness"]:
                    first = next(((w, v) for kk, w, v in found if kk == k), None)
                    if first:
                        print(f"seed {seed}: {k}: {first[0]}: {first[1]}", flush=True)
                if only:
                    for k, w, v in found:
                        print(f"  {k}: {w}: {v}")
                if found and folder:
                    write(folder, f"s{seed}", p)
    print(f"{'kind':20} {'problems':>8} " + " ".join(f"{c:>8}" for c in sgt.CHECK_NAMES))
    for kind in ["all"] + sgt.ALL_KINDS + ["group-300"] + SHAPES:
        if kind in tally:
            t = tally[kind]
            print(f"{kind:20} {t[0]:8} " + " ".join(f"{v:8}" for v in t[1:]))
    print(f"seeds {seeds[0]}-{seeds[-1]}: {len(seeds)} problems, maximum judged on {judged_max}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
