#!/usr/bin/env python3
"""Generated policies settled through vorla-sim, each in both orders.

Small problems (up to 4 nodes and 8 floating resources) with every kind of
relationship a policy can write, groups of every kind, priorities, mandatory
members, members already running, desired-offline resources and groups, and
a constituent or a node that fails after the first placement. Each policy
runs through `vorla-sim --settle` with its resources (and their ties)
defined in the generated order and reversed. A run fails when it does not
settle, when a resource is started and stopped twice while one step settles,
or when the two orders leave a different number of resources running; the
problems on the known list are reported with their reason instead.

Usage: settle_generated_test.py PROGRAM SHARD SHARDS PROBLEMS [JOBS]
(problem k belongs to shard k % SHARDS; SEED=k runs problem k alone and
prints its policies).
"""
import json
import os
import random
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

# Problems known to fail, with the reason; they are reported, not counted.
KNOWN = {}

TIES = ["Collocated", "AntiCollocated", "Affinity", "AntiAffinity", "CollocatedSite", "AntiCollocatedSite"]
ORDERS = ["StartsAfter", "StopsAfter", "DependsOn", "ForceDown"]
ONLINE, OFFLINE, FAILED = 512, 4, 8


def generate(seed):
    """The problem of a seed: (nodes, resources, ties, groups, step)."""
    rnd = random.Random(seed)
    nodes = [(f"n{k}", 1 + rnd.randrange(2)) for k in range(1 + rnd.randrange(4))]
    res = []
    for i in range(1 + rnd.randrange(8)):
        members, running = [], False
        if rnd.randrange(8):
            for n, _ in rnd.sample(nodes, rnd.randrange(len(nodes) + 1)):
                state = ONLINE if rnd.randrange(5) == 0 else FAILED if rnd.randrange(8) == 0 else OFFLINE
                if state == ONLINE and running:
                    state = OFFLINE
                running = running or state == ONLINE
                members.append((n, state))
        res.append({"name": f"r{i}", "wanted": rnd.randrange(7) != 0, "members": members,
                    "priority": rnd.choice([0, 0, 0, 100, 200])})
    ties = []
    for _ in range(rnd.randrange(len(res) + 3)):
        a, b = rnd.randrange(len(res)), rnd.randrange(len(res))
        if a == b:
            continue
        kind = rnd.choice(TIES + ORDERS)
        # Start and stop orders run from a later resource to an earlier one:
        # the policy has no cycle of them.
        if kind in ORDERS and a < b:
            a, b = b, a
        ties.append((res[a]["name"], kind, res[b]["name"]))
    groups = []
    free = [r["name"] for r in res]
    rnd.shuffle(free)
    if len(free) >= 2 and rnd.randrange(3) == 0:
        k = 2 + rnd.randrange(len(free) - 1)
        groups.append({"kind": "Vorla", "name": "g1", "members": free[:k], "constraint": rnd.choice([0, 1, 2, 4, 8]),
                       "priority": rnd.choice([0, 100, 300]), "wanted": rnd.randrange(6) != 0,
                       "mandatory": [m for m in free[:k] if rnd.randrange(3) == 0]})
        free = free[k:]
    if rnd.randrange(6) == 0:
        groups.append({"kind": "Move", "name": "mg", "members": [(n, ONLINE if i == 0 and rnd.randrange(2) else OFFLINE)
                                                                 for i, (n, _) in enumerate(rnd.sample(nodes, len(nodes)))]})
    if rnd.randrange(8) == 0:
        groups.append({"kind": "Server", "name": "sg", "target": 1 + rnd.randrange(len(nodes))})
    step = None
    if rnd.randrange(3):
        if rnd.randrange(2):
            step = ["--fail", rnd.choice(nodes)[0]]
        else:
            r = rnd.choice(res)
            if r["members"]:
                step = ["--set", f"{r['name']}@{rnd.choice(r['members'])[0]}=Failed"]
    return nodes, res, ties, groups, step


def policy(problem, reverse):
    nodes, res, ties, groups, _ = problem
    order = list(reversed(res)) if reverse else res
    t = ["workitem 'generated'", "UpdateConfiguration 1 'generated'", "AddAgentRole 'Automation' 0 0 ''",
         "AddAgentOrder 'Automation' 1 0 '' 'Start' 0 0", "AddAgentOrder 'Automation' 2 0 '' 'Stop' 0 0"]
    if any(g["kind"] == "Server" for g in groups):
        t += ["AddAgentRole 'GroupObserver' 1 0 ''", "AddAgentOrder 'GroupObserver' 1 0 '' 'StatusChanged' 0 0",
              "AddAgentRole 'GroupAutomater' 1 0 ''"]
    t.append("CreateAgent 'agent1'")
    for n, site in nodes:
        t.append(f"CreateResource '{n}' SetNumericVariable 3 'resource/nature' 32 'status/observed' 512 "
                 f"'flag/color' {site}")
    constituents = []
    member_of = {m: g for g in groups if g["kind"] == "Vorla" for m in g["members"]}
    for r in order:
        sel = []
        for k, (n, state) in enumerate(r["members"], 1):
            c = f"{r['name']}@{n}"
            constituents.append(c)
            t.append(f"CreateResource '{c}' SetNumericVariable 2 'resource/nature' 1 'status/observed' {state} "
                     f"AddRelationship 'RunsOn' '{n}'")
            sel.append(f"AddRelationship 'Selects/{k}' '{c}'")
        g = member_of.get(r["name"])
        mand = g is not None and r["name"] in g["mandatory"]
        t.append(f"CreateResource '{r['name']}' SetNumericVariable {5 if mand else 4} 'resource/nature' 2 "
                 f"'status/desired' {1 if r['wanted'] else 2} 'policy/selection' 1 "
                 f"'correlation/group/priority' {r['priority']}" + (" 'correlation/resource/mandatory' 1" if mand else ""))
        if sel:
            t.append(" ".join(sel))
    for g in groups:
        if g["kind"] == "Vorla":
            ms = list(reversed(g["members"])) if reverse else g["members"]
            t.append(f"CreateGroup 'Vorla' '{g['name']}'")
            t.append(f"SetNumericVariable 4 'resource/nature' 8 'status/desired' {1 if g['wanted'] else 2} "
                     f"'group/constraint' {g['constraint']} 'correlation/group/priority' {g['priority']}")
            t.append(" ".join(f"AddRelationship 'HasMember' '{m}'" for m in ms))
        elif g["kind"] == "Move":
            ms = list(reversed(g["members"])) if reverse else g["members"]
            for n, state in ms:
                constituents.append(f"mg@{n}")
                t.append(f"CreateResource 'mg@{n}' SetNumericVariable 2 'resource/nature' 1 'status/observed' {state} "
                         f"AddRelationship 'RunsOn' '{n}'")
            t.append("CreateGroup 'Move' 'mg'")
            t.append("SetNumericVariable 3 'resource/nature' 2 'status/desired' 1 'policy/selection' 1")
            # The ranks stay with the nodes: only the order of the lines turns.
            rank = {n: k for k, (n, _) in enumerate(g["members"], 1)}
            t += [f"AddRelationship 'HasMember' 'mg@{n}' AddRelationship 'Selects/{rank[n]}' 'mg@{n}'"
                  for n, _ in ms]
        else:
            ns = list(reversed(nodes)) if reverse else nodes
            for n, _ in ns:
                constituents.append(f"sg@{n}")
                t.append(f"CreateResource 'sg@{n}' SetNumericVariable 4 'resource/nature' 1 'status/observed' 4 "
                         f"'correlation/isViable' 1 'status/startable' 1 AddRelationship 'RunsOn' '{n}'")
            t.append("CreateGroup 'Server' 'sg'")
            t.append("SetNumericVariable 2 'resource/nature' 4 'status/desired' 1")
            rank = {n: k for k, (n, _) in enumerate(nodes)}
            t += [f"AddRelationship 'HasMember' 'sg@{n}' AddRelationship 'Selects/{rank[n] + 1}' 'sg@{n}'"
                  for n, _ in ns]
            t.append("ClearAgentSelection SelectAsAgent")
            t.append(f"AddGroupMember {len(ns)} " + " ".join(f"'sg@{n}'" for n, _ in ns))
            t.append(f"SetGroupPolicy 2 'AVTGT={g['target']}' 'SATTGT={g['target']}'")
            for n, _ in ns:
                t.append(f"SetGroupMemberPolicy 'sg@{n}' 3 'PREF={1500 - 100 * rank[n]}' 'PREFADJ=0' 'SYSTEMS={n}'")
    for a, kind, b in (reversed(ties) if reverse else ties):
        t.append(f"ClearResourceSelection AddByName 1 '{a}' AddRelationship '{kind}' '{b}'")
    t.append("CompleteConfiguration")
    if constituents:
        t.append(f"ClearResourceSelection AddByName {len(constituents)} " + " ".join(f"'{c}'" for c in constituents))
    t += ["ClearAgentSelection SelectAgent 'agent1' LinkToAgent 1 'Automation'", "END", ""]
    return "\n".join(t)


def maximum(problem):
    """The most resources wanted online that can run at the end (after the step) with every hard rule kept:
    collocations (node, site), separations (node, site), dependencies and start orders (the supporter runs),
    and the group's member placement; affinities, stop and force-down orders bind nothing."""
    nodes, res, ties, groups, step = problem
    site = dict(nodes)
    failed = set()
    if step and step[0] == "--fail":
        failed = {(r["name"], step[1]) for r in res}
    elif step:
        name, _, rest = step[1].partition("@")
        failed = {(name, rest.split("=")[0])}
    vorla = [g for g in groups if g["kind"] == "Vorla"]
    off = {m for g in vorla if not g["wanted"] for m in g["members"]}
    names = [r["name"] for r in res]
    wanted = {r["name"] for r in res if r["wanted"] and r["name"] not in off}
    choices = {r["name"]: [n for n, st in r["members"] if st != FAILED and (r["name"], n) not in failed]
               for r in res}
    order = sorted(names, key=lambda n: len(choices[n]))

    def ok(at, final):
        for a, kind, b in ties:
            if a not in at or b not in at:
                if not final:
                    continue
            pa, pb = at.get(a), at.get(b)
            if kind == "Collocated" and pa and pa != pb:
                return False
            if kind == "CollocatedSite" and pa and (not pb or site[pa] != site[pb]):
                return False
            if kind == "AntiCollocated" and pa and pa == pb:
                return False
            if kind == "AntiCollocatedSite" and pa and pb and site[pa] == site[pb]:
                return False
            if kind in ("DependsOn", "StartsAfter") and pa and not pb:
                return False
        for g in vorla:
            placed = [at[m] for m in g["members"] if at.get(m)]
            if g["constraint"] == 1 and len(set(placed)) > 1:
                return False
            if g["constraint"] == 8 and len(set(placed)) < len(placed):
                return False
        return True

    best = [0]

    def search(i, at, count):
        if count + sum(1 for n in order[i:] if n in wanted and choices[n]) <= best[0]:
            return
        if i == len(order):
            if ok(at, True):
                best[0] = count
            return
        n = order[i]
        for c in (choices[n] if n in wanted else []) + [None]:
            at[n] = c
            if ok(at, False):
                search(i + 1, at, count + (1 if c else 0))
        del at[n]

    search(0, {}, 0)
    return best[0]


def run_one(prog, tmp, seed, reverse):
    """What is wrong with one order of problem seed ("" when nothing), and the number running at the end."""
    problem = generate(seed)
    name = f"p{seed}{'-rev' if reverse else ''}"
    path = os.path.join(tmp, name + ".tvs")
    with open(path, "w") as f:
        f.write(policy(problem, reverse))
    args = [prog, "--settle", "--fresh", "--allow-warnings", "--json", "--state-dir", os.path.join(tmp, name)]
    args += problem[4] or []
    p = subprocess.run(args + [path], capture_output=True, text=True)
    if p.returncode not in (0, 3):
        return f"exit {p.returncode}: {p.stderr.strip().splitlines()[-1:]}", 0
    out = json.loads(p.stdout)
    # Starts and stops per resource while one step settles.
    seen = {}
    for t in out["transitions"]:
        phase = t["step"].split(" (round")[0]
        for c in t["changes"]:
            res, _, what = c.partition(": ")
            for part in what.split(", "):
                if part.startswith("observed "):
                    old, _, new = part[len("observed "):].partition(" -> ")
                    k = seen.setdefault((phase, res), [0, 0])
                    k[0] += new == "Available"
                    k[1] += old == "Available"
    for (phase, res), (starts, stops) in seen.items():
        if starts >= 2 and stops >= 2:
            return f"{res} started {starts} and stopped {stops} times ({phase})", 0
    running = sum(1 for r in out["resources"] if r["node"] != "-" and r["observed"] == "Available"
                  and r["desired"] == "Online")
    plain = {r["name"] for r in problem[1]}
    placed = sum(1 for r in out["resources"] if r["name"] in plain and r["node"] != "-"
                 and r["observed"] == "Available" and r["desired"] == "Online")
    best = maximum(problem)
    short[(seed, reverse)] = best - placed
    everyone[(seed, reverse)] = best == len(wanted_online(problem))
    return "", running


# How many resources each run leaves out of the exhaustive maximum, by (seed, reversed),
# and whether that maximum runs every resource wanted online.
short = {}
everyone = {}


def wanted_online(problem):
    groups = problem[3]
    off = {m for g in groups if g["kind"] == "Vorla" and not g["wanted"] for m in g["members"]}
    return {r["name"] for r in problem[1] if r["wanted"] and r["name"] not in off}


def main():
    prog, shard, shards, problems = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    jobs = int(sys.argv[5]) if len(sys.argv) > 5 else 2
    only = os.environ.get("SEED")
    seeds = [int(only)] if only else [k for k in range(problems) if k % shards == shard]
    faults, known = [], []
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as tmp:
        def check(seed):
            fwd, nf = run_one(prog, tmp, seed, False)
            rev, nr = run_one(prog, tmp, seed, True)
            found = [f"problem {seed}: {w}" for w in (fwd, rev and rev + " (reversed)") if w]
            if not found and nf != nr:
                found.append(f"problem {seed}: {nf} run in the generated order, {nr} reversed")
            return found
        with ThreadPoolExecutor(jobs) as ex:
            for seed, found in zip(seeds, ex.map(check, seeds)):
                if seed in KNOWN and found:
                    known += [f"{f} (known: {KNOWN[seed]})" for f in found]
                elif seed in KNOWN:
                    print(f"problem {seed} no longer fails: take it off the known list")
                else:
                    faults += found
        if only:
            print(policy(generate(int(only)), False))
    # Against the exhaustive maximum: how many runs miss it, by how much, and
    # the kinds their problems hold.
    missed = {k: v for k, v in short.items() if v > 0}
    kinds = {}
    for (seed, _), v in missed.items():
        nodes, res, ties, groups, _ = generate(seed)
        for kind in {k for _, k, _ in ties} | {g["kind"] + " group" for g in groups}:
            kinds[kind] = kinds.get(kind, 0) + 1
    print(f"exhaustive maximum missed in {len(missed)} of {len(short)} runs, by {sum(missed.values())} in all "
          f"(above it in {sum(1 for v in short.values() if v < 0)})")
    full = [k for k in missed if everyone[k]]
    print(f"  of which every resource wanted online could run: {len(full)} of {sum(everyone.values())} such runs")
    for kind, n in sorted(kinds.items(), key=lambda kv: -kv[1]):
        print(f"  {kind}: {n}")
    if os.environ.get("SHOW_MISSED"):
        for (seed, rev), v in sorted(missed.items()):
            print(f"  problem {seed}{' reversed' if rev else ''}: {v} short"
                  f"{' (all could run)' if everyone[(seed, rev)] else ''}")
    for f in known:
        print("known:", f)
    for f in faults:
        print("FAIL:", f)
    print(f"{len(seeds)} problems, {len(faults)} faults, {len(known)} known")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
