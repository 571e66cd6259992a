#!/usr/bin/env python3
"""Generated policies settled through vorla-sim, each in both orders, and
judged after every step against an exhaustive model.

Small problems (up to 4 nodes on two sites, 7 floating resources with ranked
options) write every construct the binder reads: move, server and vorla
groups (every member placement, priorities 0, 100 and 300, mandatory
members), desired offline (own and through the group), the ties Collocated,
AntiCollocated, CollocatedSite, AntiCollocatedSite, Affinity, AntiAffinity
(also between the vorla group and a resource outside it, judged as the ties
between the members they reach: member_ties),
the orders StartsAfter, StopsAfter, ForceDown and DependsOn toward floating
and fixed supporters, usage limits on supporters' instances, resources
already running, failed constituents, gone and excluded nodes.

Each policy runs with its resources (and ties) defined in the generated
order and reversed: a first settled placement (`--settle --fresh`), then on
the saved state two plain runs, each running instance failing and
recovering, each node failing and recovering, and two at once. After every
run it judges:
  loop     the run settles, no resource is started and stopped twice
  rules    every rule of the problem holds on what runs (StartsAfter: a
           holder started in the run has its supporter running, a holder
           that ran before may run on; DependsOn: the holder runs only with
           its supporter; collocations, separations, the group's member
           placement, usage limits, desired offline)
  drift    a plain run changes nothing
  maximum  with nothing running before, as many resources run as the
           exhaustive model can run; after a step (or with resources
           running at the start) not fewer than keeping those that ran in
           place allows; the model keeps the binder's rules that hold the
           count lower: a group of binding priority 300 runs whole or not
           at all, a pair held by an affinity and an anti-affinity at
           once stays apart, and a tie toward the vorla group reaches what
           the group's own ties reach (the codes the solve composes through
           the group: through_group_ties)
  unplaced exit 3 exactly when something wanted online is unplaced, each
           such resource and group named
  order    both orders run the same number where they started alike

KINDS (comma-separated, default DEFAULT_KINDS) lists the constructs the
generator writes, CHECKS (default DEFAULT_CHECKS) the judgements that fail
the test; KINDS=all / CHECKS=all turn everything on. REPORT=1 prints the
tally per kind (problems, and per judgement the problems that broke it)
and fails nothing. SEED=k runs problem k alone and prints its policy and
its faults; STEPS=0 leaves out the steps after the first placement.

Usage: settle_generated_test.py PROGRAM SHARD SHARDS PROBLEMS [JOBS]
(problem k belongs to shard k % SHARDS).
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

TIES = ["Collocated", "AntiCollocated", "Affinity", "AntiAffinity", "CollocatedSite", "AntiCollocatedSite"]
ORDERS = ["StartsAfter", "StopsAfter", "DependsOn", "ForceDown"]
GROUPS = ["vorla", "move", "server"]
OTHER = ["priority", "mandatory", "offline", "group-offline", "running", "failed", "gone", "excluded",
         "fixed", "usage", "group-ties"]
ALL_KINDS = TIES + ORDERS + GROUPS + OTHER
CHECK_NAMES = ["loop", "rules", "drift", "maximum", "unplaced", "order"]
# What the test fails on by default: every construct, every judgement but
# the count against the maximum, which REPORT=1 with CHECKS=all reports.
DEFAULT_KINDS = list(ALL_KINDS)
DEFAULT_CHECKS = [c for c in CHECK_NAMES if c != "maximum"]
ONLINE, OFFLINE, FAILED, GONE = 512, 4, 8, 2
# Observed states of a group that lower its binding priority by 10.
NOT_STARTABLE = {"SysGone", "HardDown", "StandBy", "Inhibited"}
# Problems of the default kinds known to fail a default judgement, with the
# finding: reported, not counted, until the binder's mend lands.
KNOWN = {}


def kinds_of(text, default, names):
    if text is None:
        return set(default)
    if text == "all":
        return set(names)
    out = {k.strip() for k in text.split(",") if k.strip()}
    bad = out - set(names)
    if bad:
        sys.exit(f"unknown: {', '.join(sorted(bad))} (known: {', '.join(names)})")
    return out


def generate(seed, on):
    """The problem of a seed with the constructs in on. Every random choice is
    drawn whatever is on, so a construct turned off leaves the rest of the
    problem as it was."""
    rnd = random.Random(seed)
    nodes = []
    for k in range(1 + rnd.randrange(4)):
        site, excluded, gone = 1 + rnd.randrange(2), rnd.randrange(8) == 0, rnd.randrange(8) == 0
        nodes.append({"name": f"n{k}", "site": site, "excluded": excluded and "excluded" in on,
                      "gone": gone and "gone" in on})
    gone = {n["name"] for n in nodes if n["gone"]}
    res = []
    for i in range(1 + rnd.randrange(7)):
        members, running = [], False
        if rnd.randrange(8):
            for n in rnd.sample(nodes, rnd.randrange(len(nodes) + 1)):
                run, fail, limit = rnd.randrange(5) == 0, rnd.randrange(8) == 0, rnd.choice([0, 0, 0, 1, 1, 2])
                state = OFFLINE
                if run and not running and "running" in on:
                    state, running = ONLINE, True
                elif fail and "failed" in on:
                    state = FAILED
                if n["name"] in gone:
                    state = GONE
                members.append({"node": n["name"], "state": state, "limit": limit if "usage" in on else 0})
        wanted, priority = rnd.randrange(7) != 0, rnd.choice([0, 0, 0, 100, 200])
        res.append({"name": f"r{i}", "wanted": wanted or "offline" not in on, "members": members,
                    "priority": priority if "priority" in on else 0})
    fixed = []
    for i in range(rnd.randrange(3)):
        n, state = rnd.choice(nodes)["name"], rnd.choice([ONLINE, ONLINE, OFFLINE, FAILED])
        if "fixed" in on:
            fixed.append({"name": f"f{i}", "node": n, "state": GONE if n in gone else state})
    kinds = [k for k in TIES + ORDERS if k in on]
    ties = []
    for _ in range(rnd.randrange(len(res) + 3)):
        a, b, kind, to_fixed = rnd.randrange(len(res)), rnd.randrange(len(res)), rnd.choice(TIES + ORDERS), rnd.randrange(3)
        if kind not in on:
            continue
        if kind in ORDERS and fixed and to_fixed == 0:
            tie = (res[a]["name"], kind, fixed[b % len(fixed)]["name"])
        elif a == b:
            continue
        else:
            # Orders run from a later resource to an earlier one: the policy
            # has no cycle of them.
            if kind in ORDERS and a < b:
                a, b = b, a
            tie = (res[a]["name"], kind, res[b]["name"])
        if tie not in ties:
            ties.append(tie)
    del kinds
    groups = []
    free = [r["name"] for r in res]
    rnd.shuffle(free)
    if len(free) >= 2 and rnd.randrange(3) == 0:
        k = 2 + rnd.randrange(len(free) - 1)
        constraint, priority, wanted = rnd.choice([0, 1, 2, 4, 8]), rnd.choice([0, 100, 300]), rnd.randrange(6) != 0
        mandatory = [m for m in free[:k] if rnd.randrange(3) == 0]
        if "vorla" in on:
            groups.append({"kind": "Vorla", "name": "g1", "members": free[:k], "constraint": constraint,
                           "priority": priority if "priority" in on else 0,
                           "wanted": wanted or "group-offline" not in on,
                           "mandatory": mandatory if "mandatory" in on else []})
    vorla = next((g for g in groups if g["kind"] == "Vorla"), None)
    if vorla is not None and "group-ties" in on:
        # From a generator of their own: the rest of the problem stays as
        # the seed makes it.
        tr = random.Random(f"group-ties {seed}")
        outside = [r["name"] for r in res if r["name"] not in vorla["members"]]
        for _ in range(tr.randrange(3) if outside else 0):
            kind, other = tr.choice(TIES), tr.choice(outside)
            tie = (vorla["name"], kind, other) if tr.randrange(2) else (other, kind, vorla["name"])
            if tie not in ties:
                ties.insert(tr.randrange(len(ties) + 1), tie)
    if rnd.randrange(6) == 0:
        first = rnd.randrange(2)
        ms = [{"node": n["name"], "state": GONE if n["name"] in gone else
               ONLINE if i == 0 and first and "running" in on else OFFLINE}
              for i, n in enumerate(rnd.sample(nodes, len(nodes)))]
        if "move" in on:
            groups.append({"kind": "Move", "name": "mg", "members": ms})
    if rnd.randrange(8) == 0:
        target = 1 + rnd.randrange(len(nodes))
        if "server" in on:
            groups.append({"kind": "Server", "name": "sg", "target": target})
    return {"nodes": nodes, "res": res, "fixed": fixed, "ties": ties, "groups": groups}


def present(p):
    """The constructs problem p holds."""
    out = {k for _, k, _ in p["ties"]}
    vorla = {g["name"] for g in p["groups"] if g["kind"] == "Vorla"}
    if any(a in vorla or b in vorla for a, _, b in p["ties"]):
        out.add("group-ties")
    out |= {g["kind"].lower() for g in p["groups"]}
    names = {f["name"] for f in p["fixed"]}
    if any(b in names for _, _, b in p["ties"]):
        out.add("fixed")
    members = [m for r in p["res"] for m in r["members"]]
    if any(m["state"] == ONLINE for m in members) or any(m["state"] == ONLINE for g in p["groups"]
                                                         if g["kind"] == "Move" for m in g["members"]):
        out.add("running")
    if any(m["state"] == FAILED for m in members):
        out.add("failed")
    if any(m["limit"] for m in members):
        out.add("usage")
    if any(r["priority"] for r in p["res"]) or any(g.get("priority") for g in p["groups"]):
        out.add("priority")
    if any(g.get("mandatory") for g in p["groups"]):
        out.add("mandatory")
    if any(not r["wanted"] for r in p["res"]):
        out.add("offline")
    if any(g["kind"] == "Vorla" and not g["wanted"] for g in p["groups"]):
        out.add("group-offline")
    if any(g["kind"] == "Vorla" and g["priority"] >= 300 for g in p["groups"]):
        out.add("group-300")
    if any(n["gone"] for n in p["nodes"]):
        out.add("gone")
    if any(n["excluded"] for n in p["nodes"]):
        out.add("excluded")
    return out


def policy(p, reverse):
    nodes, res, ties, groups = p["nodes"], p["res"], p["ties"], p["groups"]
    order = list(reversed(res)) if reverse else res
    t = ["workitem 'generated'", "UpdateConfiguration 1 'generated'", "AddAgentRole 'Automation' 0 0 ''",
         "AddAgentOrder 'Automation' 1 0 '' 'Start' 0 0", "AddAgentOrder 'Automation' 2 0 '' 'Stop' 0 0"]
    # A move or server group hears of its members' states through these roles;
    # without them it is broken and never evaluated.
    if any(g["kind"] in ("Server", "Move") for g in groups):
        t += ["AddAgentRole 'GroupObserver' 1 0 ''", "AddAgentOrder 'GroupObserver' 1 0 '' 'StatusChanged' 0 0",
              "AddAgentRole 'GroupAutomater' 1 0 ''"]
    t.append("CreateAgent 'agent1'")
    for n in nodes:
        t.append(f"CreateResource '{n['name']}' SetNumericVariable {3 + n['excluded']} 'resource/nature' 32 "
                 f"'status/observed' {GONE if n['gone'] else ONLINE} 'flag/color' {n['site']}"
                 + (" 'flag/excluded' 1" if n["excluded"] else ""))
    constituents = []
    for f in (list(reversed(p["fixed"])) if reverse else p["fixed"]):
        constituents.append(f["name"])
        t.append(f"CreateResource '{f['name']}' SetNumericVariable 2 'resource/nature' 1 'status/observed' "
                 f"{f['state']} AddRelationship 'RunsOn' '{f['node']}'")
    member_of = {m: g for g in groups if g["kind"] == "Vorla" for m in g["members"]}
    for r in order:
        sel = []
        for k, m in enumerate(r["members"], 1):
            c = f"{r['name']}@{m['node']}"
            constituents.append(c)
            t.append(f"CreateResource '{c}' SetNumericVariable {2 + (m['limit'] > 0)} 'resource/nature' 1 "
                     f"'status/observed' {m['state']}" + (f" 'usage/limit' {m['limit']}" if m["limit"] else "")
                     + f" AddRelationship 'RunsOn' '{m['node']}'")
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
            for m in ms:
                constituents.append(f"mg@{m['node']}")
                t.append(f"CreateResource 'mg@{m['node']}' SetNumericVariable 2 'resource/nature' 1 "
                         f"'status/observed' {m['state']} AddRelationship 'RunsOn' '{m['node']}'")
            t.append("CreateGroup 'Move' 'mg'")
            t.append("SetNumericVariable 3 'resource/nature' 2 'status/desired' 1 'policy/selection' 1")
            # The ranks stay with the nodes: only the order of the lines turns.
            rank = {m["node"]: k for k, m in enumerate(g["members"], 1)}
            t += [f"AddRelationship 'HasMember' 'mg@{m['node']}' AddRelationship 'Selects/{rank[m['node']]}' "
                  f"'mg@{m['node']}'" for m in ms]
        else:
            ns = [n["name"] for n in (list(reversed(nodes)) if reverse else nodes)]
            gone = {n["name"] for n in nodes if n["gone"]}
            for n in ns:
                constituents.append(f"sg@{n}")
                t.append(f"CreateResource 'sg@{n}' SetNumericVariable 4 'resource/nature' 1 'status/observed' "
                         f"{GONE if n in gone else OFFLINE} 'correlation/isViable' 1 'status/startable' 1 "
                         f"AddRelationship 'RunsOn' '{n}'")
            t.append("CreateGroup 'Server' 'sg'")
            t.append("SetNumericVariable 2 'resource/nature' 4 'status/desired' 1")
            rank = {n["name"]: k for k, n in enumerate(nodes)}
            t += [f"AddRelationship 'HasMember' 'sg@{n}' AddRelationship 'Selects/{rank[n] + 1}' 'sg@{n}'"
                  for n in ns]
            t.append("ClearAgentSelection SelectAsAgent")
            t.append(f"AddGroupMember {len(ns)} " + " ".join(f"'sg@{n}'" for n in ns))
            t.append(f"SetGroupPolicy 2 'AVTGT={g['target']}' 'SATTGT={g['target']}'")
            for n in ns:
                t.append(f"SetGroupMemberPolicy 'sg@{n}' 3 'PREF={1500 - 100 * rank[n]}' 'PREFADJ=0' 'SYSTEMS={n}'")
    for a, kind, b in (reversed(ties) if reverse else ties):
        t.append(f"ClearResourceSelection AddByName 1 '{a}' AddRelationship '{kind}' '{b}'")
    t.append("CompleteConfiguration")
    if constituents:
        t.append(f"ClearResourceSelection AddByName {len(constituents)} " + " ".join(f"'{c}'" for c in constituents))
    t += ["ClearAgentSelection SelectAgent 'agent1' LinkToAgent 1 'Automation'", "END", ""]
    return "\n".join(t)


class World:
    """What the steps have made of the problem's constituents and nodes, as
    vorla-sim applies them: a failed instance is HardDown, a failed node and
    what is on it SysGone; a recovered node is Online with what was gone on
    it Offline."""

    def __init__(self, p):
        self.p = p
        self.state = {}
        self.node_of = {}
        for r in p["res"]:
            for m in r["members"]:
                self.state[f"{r['name']}@{m['node']}"] = m["state"]
                self.node_of[f"{r['name']}@{m['node']}"] = m["node"]
        for f in p["fixed"]:
            self.state[f["name"]] = f["state"]
            self.node_of[f["name"]] = f["node"]
        self.down = {n["name"] for n in p["nodes"] if n["gone"]}
        self.excluded = {n["name"] for n in p["nodes"] if n["excluded"]}

    def apply(self, step):
        for verb, what in step:
            if verb == "fail":
                self.down.add(what)
                for c, n in self.node_of.items():
                    if n == what:
                        self.state[c] = GONE
            elif verb == "recover":
                self.down.discard(what)
                for c, n in self.node_of.items():
                    if n == what and self.state[c] == GONE:
                        self.state[c] = OFFLINE
            elif verb == "failed":
                self.state[what] = FAILED
            elif verb == "offline":
                self.state[what] = OFFLINE

    def usable(self, c):
        n = self.node_of.get(c)
        return (c in self.state and self.state[c] not in (FAILED, GONE) and n not in self.down
                and n not in self.excluded)


def step_args(step):
    out = []
    for verb, what in step:
        out += {"fail": ["--fail", what], "recover": ["--recover", what], "failed": ["--set", f"{what}=Failed"],
                "offline": ["--set", f"{what}=Offline"]}[verb]
    return out


def wanted_online(p):
    off = {m for g in p["groups"] if g["kind"] == "Vorla" and not g["wanted"] for m in g["members"]}
    return {r["name"] for r in p["res"] if r["wanted"] and r["name"] not in off}


# The tie a member gets from a tie toward its vorla group, by the group's
# member placement (group/constraint): the tie merged with the placement,
# as the binder derives the pair's code; None where nothing is left.
TOWARD_GROUP = {
    "Collocated": {0: "Collocated", 1: "Collocated", 2: "Affinity", 4: None, 8: None},
    "Affinity": {0: "Affinity", 1: "Affinity", 2: "Affinity", 4: None, 8: None},
    "AntiCollocated": {0: "AntiCollocated", 1: "AntiCollocated", 2: "AntiAffinity", 4: "AntiAffinity",
                       8: "AntiCollocated"},
    "AntiAffinity": {0: "AntiAffinity", 1: "AntiAffinity", 2: "AntiAffinity", 4: "AntiAffinity", 8: "AntiAffinity"},
    "CollocatedSite": {0: "CollocatedSite", 1: "CollocatedSite", 2: None, 4: None, 8: None},
    "AntiCollocatedSite": {0: "AntiCollocatedSite", 1: "AntiCollocatedSite", 2: "AntiAffinity",
                           4: "AntiAffinity", 8: "AntiCollocatedSite"},
}


# The tie composed from a tie toward a vorla group and one of the group's
# own ties (toward a resource outside it), as the binder's derivation merges
# a code through an intermediate group; a kind left out gives nothing.
THROUGH_GROUP = {
    "Collocated": {"Collocated": "Collocated", "Affinity": "Affinity", "CollocatedSite": "CollocatedSite"},
    "Affinity": {"Collocated": "Affinity", "Affinity": "Affinity"},
    "AntiCollocated": {"Collocated": "AntiCollocated", "AntiCollocated": "AntiCollocated",
                       "AntiCollocatedSite": "AntiCollocated", "Affinity": "AntiAffinity",
                       "AntiAffinity": "AntiAffinity"},
    "AntiAffinity": {k: "AntiAffinity" for k in ("Collocated", "AntiCollocated", "Affinity", "AntiAffinity",
                                                 "AntiCollocatedSite")},
    "CollocatedSite": {"Collocated": "CollocatedSite", "CollocatedSite": "CollocatedSite"},
    "AntiCollocatedSite": {"Collocated": "AntiCollocatedSite", "AntiCollocated": "AntiCollocatedSite",
                           "CollocatedSite": "AntiCollocatedSite", "AntiCollocatedSite": "AntiCollocatedSite",
                           "Affinity": "AntiAffinity", "AntiAffinity": "AntiAffinity"},
}


def member_ties(p):
    """The ties of p between resources: a tie with a vorla group at an end
    binds the members it reaches as ties of their own (each member of a
    group holds the group's tie; toward a group, each member gets the tie
    merged with the group's member placement)."""
    groups = {g["name"]: g for g in p["groups"] if g["kind"] == "Vorla"}
    out = []
    for a, kind, b in p["ties"]:
        if kind not in TIES or (a not in groups and b not in groups):
            out.append((a, kind, b))
            continue
        froms = groups[a]["members"] if a in groups else [a]
        tos = [(m, TOWARD_GROUP[kind][groups[b]["constraint"]]) for m in groups[b]["members"]] if b in groups \
            else [(b, kind)]
        for x in froms:
            for y, k in tos:
                if k is not None and x != y and (x, k, y) not in out:
                    out.append((x, k, y))
    return out


def through_group_ties(p):
    """The ties the solve's codes add between a resource that holds a tie
    toward a vorla group and what the group's own ties reach: the binder's
    derivation merges a code through an intermediate group (THROUGH_GROUP).
    The solve keeps them; the checks after it read the ties themselves, so
    they bind the count, not the rules judged."""
    groups = {g["name"] for g in p["groups"] if g["kind"] == "Vorla"}
    out = []
    for a, k1, g in p["ties"]:
        if g not in groups or a in groups or k1 not in TIES:
            continue
        for g2, k2, b in p["ties"]:
            k = THROUGH_GROUP[k1].get(k2) if g2 == g and b not in groups and k2 in TIES else None
            if k is not None and a != b and (a, k, b) not in out:
                out.append((a, k, b))
    return out


class Rules:
    """The hard rules of a problem as pairwise tests over where the floating
    resources run (a node, or None), with the usage limits counted apart.
    Affinities, stop and force-down orders bind nothing."""

    def __init__(self, p):
        self.p = p
        ties = member_ties(p)
        self.site = {n["name"]: n["site"] for n in p["nodes"]}
        self.fixed = {f["name"] for f in p["fixed"]}
        self.limit = {(r["name"], m["node"]): m["limit"] for r in p["res"] for m in r["members"] if m["limit"]}
        self.wanted = wanted_online(p)
        self.pairs = []  # (a, b, test(pa, pb, ran) -> bool)
        self.needs_fixed = []  # (holder, fixed supporter, kind)
        self.deps = []  # DependsOn (holder, floating supporter): usage
        self.orders = []  # (holder, supporter, DependsOn or StartsAfter)
        for a, kind, b in ties:
            if kind in ("DependsOn", "StartsAfter"):
                self.orders.append((a, b, kind))
            if b in self.fixed:
                if kind in ("DependsOn", "StartsAfter"):
                    self.needs_fixed.append((a, b, kind))
                continue
            if kind == "Collocated":
                self.pairs.append((a, b, kind, lambda pa, pb: not pa or pa == pb))
            elif kind == "CollocatedSite":
                self.pairs.append((a, b, kind, lambda pa, pb: not pa or (pb and self.site[pa] == self.site[pb])))
            elif kind == "AntiCollocated":
                self.pairs.append((a, b, kind, lambda pa, pb: not pa or pa != pb))
            elif kind == "AntiCollocatedSite":
                self.pairs.append((a, b, kind, lambda pa, pb: not pa or not pb or self.site[pa] != self.site[pb]))
            elif kind == "DependsOn":
                self.pairs.append((a, b, kind, lambda pa, pb: not pa or pb))
                self.deps.append((a, b))
            elif kind == "StartsAfter":
                self.pairs.append((a, b, kind, None))
        for g in p["groups"]:
            if g["kind"] != "Vorla" or g["constraint"] not in (1, 8):
                continue
            ms = g["members"]
            for i in range(len(ms)):
                for j in range(i + 1, len(ms)):
                    if g["constraint"] == 1:
                        self.pairs.append((ms[i], ms[j], "group", lambda pa, pb: not pa or not pb or pa == pb))
                    else:
                        self.pairs.append((ms[i], ms[j], "group", lambda pa, pb: not pa or not pb or pa != pb))
        # A pair held by an affinity and an anti-affinity at once (ties, or
        # a group's affinity or anti-affinity members) keeps its
        # anti-affinity: relaxing affinities takes the affinity alone, once
        # a problem, and the anti-affinity left keeps the two apart.
        soft = {}
        for a, kind, b in ties:
            if kind in ("Affinity", "AntiAffinity"):
                soft.setdefault((a, b), set()).add(kind)
        for g in p["groups"]:
            if g["kind"] == "Vorla" and g["constraint"] in (2, 4):
                for a in g["members"]:
                    for b in g["members"]:
                        if a != b:
                            soft.setdefault((a, b), set()).add("Affinity" if g["constraint"] == 2 else "AntiAffinity")
        self.apart = [(a, b, "apart", lambda pa, pb: not pa or not pb or pa != pb)
                      for (a, b), kinds in sorted(soft.items()) if len(kinds) == 2]
        tests = {"Collocated": lambda pa, pb: not pa or pa == pb,
                 "CollocatedSite": lambda pa, pb: not pa or (pb and self.site[pa] == self.site[pb]),
                 "AntiCollocated": lambda pa, pb: not pa or pa != pb,
                 "AntiCollocatedSite": lambda pa, pb: not pa or not pb or self.site[pa] != self.site[pb]}
        self.apart += [(a, b, "through", tests[kind]) for a, kind, b in through_group_ties(p) if kind in tests]

    def waits_for_good(self, world, m, ran, fixed_runs, seen=()):
        """Whether m can never start, whatever is placed: a supporter of
        its dependency, or of its start order while m does not run, never
        runs (a fixed one that does not run, one desired offline or without
        a usable option), itself or along its own chain."""
        res = {r["name"]: r for r in self.p["res"]}
        seen = seen + (m,)
        for a, b, kind in self.orders:
            if a != m or b in seen or (kind == "StartsAfter" and ran.get(m)):
                continue
            if b in self.fixed:
                if b not in fixed_runs:
                    return True
            elif b in res:
                usable = any(world.usable(f"{b}@{x['node']}") for x in res[b]["members"])
                if b not in self.wanted or not usable or self.waits_for_good(world, b, ran, fixed_runs, seen):
                    return True
        return False

    def whole(self, world, groups, ran, fixed_runs, keep):
        """Pairs of members of the groups named that run together or not at
        all. Relaxation takes a member of a group whose binding priority is
        300 or more out on its own only when it cannot be started: it has
        no usable option, or it is not mandatory and waits for good
        (waits_for_good). The checks after the solve give up a member that
        cannot run whatever its fellow members do (wanted offline, a partner
        or supporter that cannot run). A mandatory member without options
        still holds a collocated group's members to a node it does not
        have. The rest runs whole or not at all."""
        out = []
        res = {r["name"]: r for r in self.p["res"]}
        for g in self.p["groups"]:
            if g["name"] not in groups:
                continue
            usable = {m for m in g["members"] if any(world.usable(f"{m}@{x['node']}") for x in res[m]["members"])}
            waiting = {m for m in usable if m not in g["mandatory"] and self.waits_for_good(world, m, ran, fixed_runs)}
            # Whether m can run at all beside the resources outside the group,
            # the members that have no usable option and those that wait for
            # good (their ties stay: they run nowhere).
            stay = [m for m in g["members"] if m in self.wanted and
                    (self.most(world, ran, fixed_runs, {k: v for k, v in keep.items() if k not in usable},
                               force=m, free=usable - waiting - {m}) is not None or
                     (m in g["mandatory"] and g["constraint"] == 1 and m not in usable))]
            if not self.solvable(world, g, usable - waiting, keep):
                # The sub-problem has no solution: none of the group runs.
                out += [(m, m, "whole", lambda pa, pb: not pa) for m in g["members"]]
                continue
            out += [(a, b, "whole", lambda pa, pb: bool(pa) == bool(pb)) for a, b in zip(stay, stay[1:])]
        return out

    def solvable(self, world, g, usable, keep):
        """Whether the solve can place the members of g wanted online that
        have a usable option, all of them, by the ties of location between
        them (orders and fixed resources are the checks' after the solve).
        A mandatory member without options is not set aside: a collocation
        toward it has no node."""
        res = {r["name"]: r for r in self.p["res"]}
        live = [m for m in g["members"] if m in usable and m in self.wanted]
        dead = {m for m in g["members"] if m in g["mandatory"] and m in self.wanted and m not in usable}
        places = ("Collocated", "AntiCollocated", "CollocatedSite", "AntiCollocatedSite", "group", "apart", "through")
        for a, b, kind, test in self.pairs + self.apart:
            if kind in ("Collocated", "CollocatedSite") and a in live and b in dead:
                return False
        if g["constraint"] == 1 and dead and live:
            return False
        tests = [(a, b, test) for a, b, kind, test in self.pairs + self.apart
                 if kind in places and a in live and b in live]
        choices = {m: [keep[m]] if m in keep else
                   [x["node"] for x in res[m]["members"] if world.usable(f"{m}@{x['node']}")] for m in live}
        at = {}

        def search(i):
            if i == len(live):
                return True
            m = live[i]
            for c in choices[m]:
                at[m] = c
                if all(test(at[a], at[b]) for a, b, test in tests if a in at and b in at) and search(i + 1):
                    return True
                del at[m]
            return False

        return search(0)

    def whole_groups(self, keep, start_status):
        """The groups that stay whole: a vorla group of priority 300 whose
        binding priority is not lowered by 10 for a group that cannot be
        started (observed SysGone, HardDown, StandBy or Inhibited). A group
        with a member that runs on is active. Before the first placement
        start_status holds the state the engine gave each group; after a
        step (None) the state of a group with no member running is not
        known here, and the group is taken whole: the lower of the two
        counts, which the binder reaches either way."""
        out = set()
        for g in self.p["groups"]:
            if g["kind"] != "Vorla" or g["priority"] < 300:
                continue
            if (start_status is None or any(m in keep for m in g["members"]) or
                    start_status.get(g["name"], "Null") not in NOT_STARTABLE):
                out.add(g["name"])
        return out

    def pair_ok(self, a, kind, test, pa, pb, ran):
        if test is not None:
            return test(pa, pb)
        # A start order: a holder started (or moved) here needs its supporter.
        return not pa or ran.get(a) == pa or bool(pb)

    def fixed_ok(self, a, pa, ran, fixed_runs):
        for h, f, kind in self.needs_fixed:
            if h == a and pa and f not in fixed_runs and (kind == "DependsOn" or ran.get(a) != pa):
                return False
        return True

    def usage_ok(self, at):
        use = {}
        for a, b in self.deps:
            if at.get(a) and at.get(b) and (b, at[b]) in self.limit:
                use[(b, at[b])] = use.get((b, at[b]), 0) + 1
        return all(v <= self.limit[k] for k, v in use.items())

    def broken(self, at, ran, fixed_runs):
        """The first rule what runs (at) breaks, or None."""
        for a, b, kind, test in self.pairs:
            if not self.pair_ok(a, kind, test, at.get(a), at.get(b), ran):
                return f"{a} {kind} {b}: {a} at {at.get(a)}, {b} at {at.get(b)}"
        for a in at:
            if at[a] and not self.fixed_ok(a, at[a], ran, fixed_runs):
                return f"{a} runs without the fixed resource it waits for"
        if not self.usage_ok(at):
            return "a usage limit is passed"
        for r in self.p["res"]:
            if at.get(r["name"]) and r["name"] not in self.wanted:
                return f"{r['name']} runs though desired offline"
        return None

    def most(self, world, ran, fixed_runs, keep, whole=(), force=None, free=()):
        """The most wanted resources that can run with every rule kept, those
        in keep staying where they are, the groups in whole run whole, and
        force (a name) placed, with the resources in free and their rules
        left out; None when that is not possible."""
        res = self.p["res"]
        choices = {}
        for r in res:
            n = r["name"]
            if n in keep:
                choices[n] = [keep[n]]
            elif n in self.wanted:
                choices[n] = [m["node"] for m in r["members"] if world.usable(f"{n}@{m['node']}")] + [None]
            else:
                choices[n] = [None]
        for n in free:
            choices[n] = [None]
        if force is not None:
            choices[force] = [c for c in choices[force] if c]
            if not choices[force]:
                return None
        names = sorted(choices, key=lambda n: len(choices[n]))
        index = {n: i for i, n in enumerate(names)}
        checks = [[] for _ in names]
        whole = self.whole(world, whole, ran, fixed_runs, keep) if whole else []
        for a, b, kind, test in self.pairs + self.apart + whole:
            if a not in free and b not in free:
                checks[max(index[a], index[b])].append((a, b, kind, test))
        best = [-1]
        at = {}

        def search(i, count):
            left = sum(1 for n in names[i:] if choices[n][0] is not None)
            if count + left <= best[0]:
                return
            if i == len(names):
                if self.usage_ok(at):
                    best[0] = count
                return
            n = names[i]
            for c in choices[n]:
                at[n] = c
                if all(self.pair_ok(a, kind, test, at[a], at[b], ran) for a, b, kind, test in checks[i]) \
                        and (not c or self.fixed_ok(n, c, ran, fixed_runs)):
                    search(i + 1, count + (1 if c else 0))
            del at[n]

        search(0, 0)
        return best[0] if best[0] >= 0 else None


def running(rows):
    """Rows as judged: the node where each runs (observed Available), else "-"."""
    def runs(r):
        return r["node"] != "-" and "Available" in r["observed"].split(",")
    return {n: {"node": r["node"] if runs(r) else "-", "observed": "Available" if runs(r) else "-"}
            for n, r in rows.items()}


def placement(rows, names):
    """Where each of names runs (observed Available on one node)."""
    return {n: r["node"] for n, r in rows.items() if n in names and r["node"] != "-" and "," not in r["node"]
            and r["observed"] == "Available"}


class Run:
    """One vorla-sim run: exit, messages, the rows at the end, and the rows
    after each step and its settling, rebuilt from the transitions."""

    def __init__(self, proc, rows_before):
        self.rc = proc.returncode
        self.err = proc.stderr
        self.out = json.loads(proc.stdout) if self.rc in (0, 3) else None
        # As printed (what is bound), and as judged: where each runs.
        self.raw = {r["name"]: {"node": r["node"], "observed": r["observed"]}
                    for r in self.out["resources"]} if self.out else {}
        self.rows = running(self.raw)
        self.unplaced = set()
        mark = "unplaced at the end of the run, though wanted online: "
        for line in self.err.splitlines():
            if mark in line:
                self.unplaced = set(line.split(mark, 1)[1].split(", "))
        # (step, rows after it settled); "" for the cycle before the steps.
        self.after = []
        rows = {n: dict(r) for n, r in (rows_before or {}).items()}  # as printed
        for t in self.out["transitions"] if self.out else []:
            step = t["step"]
            if step.startswith("settle after "):
                step = step[len("settle after "):].split(" (round")[0]
            elif step.startswith("settle (round"):
                step = ""
            for c in t["changes"]:
                name, _, what = c.partition(": ")
                row = rows.setdefault(name, {"node": "-", "observed": "Null"})
                for part in what.split(", "):
                    for key in ("node", "observed"):
                        if part.startswith(key + " "):
                            row[key] = part[len(key) + 1:].partition(" -> ")[2]
            if self.after and self.after[-1][0] == step:
                self.after[-1] = (step, running(rows))
            else:
                self.after.append((step, running(rows)))
        # The cycle of a restored state prints no transition of its own; it
        # may bind again what does not run, never start or stop anything.
        if rows_before is not None and self.out and running(rows) != self.rows:
            self.after.append(("rebuilt", None))

    def loop(self):
        if self.rc == 1 and "does not settle" in self.err:
            return "does not settle: " + next((l for l in self.err.splitlines() if "does not settle" in l), "")
        if self.out is None:
            return f"exit {self.rc}: {self.err.strip().splitlines()[-1:]}"
        seen = {}
        for t in self.out["transitions"]:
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
                return f"{res} started {starts} and stopped {stops} times ({phase})"
        return None


def instances(p, rows):
    """The instances that run: constituents of what runs, fixed resources."""
    fixed = {f["name"] for f in p["fixed"]}
    out = []
    for n, r in sorted(rows.items()):
        if r["node"] == "-" or r["observed"].split(",")[0] != "Available" or n == "g1":
            continue
        out += [n] if n in fixed else [f"{n}@{x}" for x in r["node"].split(",")]
    return out


def judge(p, rules, world, rows, before, plain, end, start_status=None):
    """The faults of what runs after one step (rows), by judgement: before
    is what ran before it (None for the first placement, when the problem's
    own states ran before); end the Run whose exit and messages tell of
    rows, else None; start_status the groups' observed states before the
    first placement (given with it)."""
    faults = {}
    plain_names = {r["name"] for r in p["res"]}
    at = placement(rows, plain_names)
    fixed_runs = {f["name"] for f in p["fixed"] if rows.get(f["name"], {}).get("observed") == "Available"}
    if before is None:
        ran = {r["name"]: m["node"] for r in p["res"] for m in r["members"] if m["state"] == ONLINE}
    else:
        ran = placement(before, plain_names)
    broken = rules.broken(at, ran, fixed_runs)
    if broken:
        faults["rules"] = broken
    count = sum(1 for n in at if n in rules.wanted)
    if plain and before is not None:
        # What runs where: a resource bound but not started (desired offline,
        # or waiting) is not counted.
        def runs(r):
            return r["node"] if "Available" in r["observed"].split(",") else "-"
        changed = [f"{n} {runs(before[n])} -> {runs(r)}" for n, r in rows.items()
                   if n in before and runs(before[n]) != runs(r)]
        if changed:
            faults["drift"] = "a plain run changed " + ", ".join(changed)
    # Against the exhaustive model; fixed resources run as they do (nothing
    # starts or stops them).
    if before is None and not ran:
        best = rules.most(world, {}, fixed_runs, {}, rules.whole_groups({}, start_status))
        if best is not None and count < best:
            faults["maximum"] = f"{count} run, {best} could"
        elif best is not None and count > best and not broken:
            faults["maximum"] = f"{count} run, above the model's {best}"
    else:
        keep = {n: v for n, v in ran.items() if n in rules.wanted and world.usable(f"{n}@{v}")}
        best = rules.most(world, ran, fixed_runs, keep, rules.whole_groups(keep, start_status))
        if best is not None and count < best:
            faults["maximum"] = f"{count} run, keeping what ran in place runs {best}"
    if end is not None:
        # Exit 3 exactly when something wanted online is unplaced (bound
        # nowhere), each named.
        bound = end.raw
        unplaced = {n for n in rules.wanted if n not in bound or bound[n]["node"] == "-"}
        for g in p["groups"]:
            r = bound.get(g["name"])
            if g["kind"] == "Vorla":
                if g["wanted"] and not any(bound.get(m, {}).get("node", "-") != "-" for m in g["members"]):
                    unplaced.add(g["name"])
            elif r is None or r["node"] == "-":
                unplaced.add(g["name"])
        if (end.rc == 3) != bool(unplaced) or end.unplaced != unplaced:
            faults["unplaced"] = f"exit {end.rc}, named {sorted(end.unplaced)}, unplaced {sorted(unplaced)}"
    return faults, count


def observed_file(world, step):
    """The observed states of two failures or recoveries at once, as one
    cycle takes them (a node and what is on it)."""
    lines = []
    for verb, what in step:
        if verb in ("fail", "recover"):
            lines.append(f"{what}={'SysGone' if verb == 'fail' else 'Online'}")
            for c, n in sorted(world.node_of.items()):
                if n == what and (verb == "fail" or world.state[c] == GONE):
                    lines.append(f"{c}={'SysGone' if verb == 'fail' else 'Offline'}")
        else:
            lines.append(f"{what}={'Failed' if verb == 'failed' else 'Offline'}")
    return "".join(l + "\n" for l in lines)


def plan(p, rows):
    """The steps after the first placement (rows): each running instance
    failing and recovering, each node failing and recovering (a gone one
    recovering and failing again), then two at once (two nodes, or a node
    and an instance) and their recovery."""
    single = []
    for c in instances(p, rows):
        single += [[("failed", c)], [("offline", c)]]
    for n in p["nodes"]:
        pair = [[("fail", n["name"])], [("recover", n["name"])]]
        single += pair[::-1] if n["gone"] else pair
    live = [n["name"] for n in p["nodes"] if not n["gone"]]
    two = []
    if len(live) >= 2:
        two = [[("fail", live[0]), ("fail", live[1])], [("recover", live[0]), ("recover", live[1])]]
    elif live:
        c = next((c for c in instances(p, rows) if "@" not in c or c.split("@")[1] != live[0]), None)
        if c:
            two = [[("fail", live[0]), ("failed", c)], [("recover", live[0]), ("offline", c)]]
    return single, two


def script_line(step):
    verb, what = step[0]
    return {"fail": f"fail {what}", "recover": f"recover {what}", "failed": f"set {what}=Failed",
            "offline": f"set {what}=Offline"}[verb]


def group_states(prog, tmp, name, path, p, env):
    """The observed state of each vorla group of priority 300 as the engine
    sets it before the first bind cycle of the policy (from its trace), or
    {} when the problem has no such group."""
    groups = {g["name"] for g in p["groups"] if g["kind"] == "Vorla" and g["priority"] >= 300}
    if not groups:
        return {}
    state = os.path.join(tmp, name + "-trace")
    proc = subprocess.run([prog, "--fresh", "--allow-warnings", "--trace", "--state-dir", state, path],
                          capture_output=True, text=True, env=env)
    shutil.rmtree(state, ignore_errors=True)
    out = {}
    for line in proc.stderr.splitlines():
        if "Invoking binder" in line:
            break
        for g in groups:
            mark = f"|{g}|QELL6181I Variable status/observed set to "
            if mark in line:
                out[g] = line.split(mark, 1)[1].split("; ", 1)[-1].strip()
    return out


def run_chain(prog, tmp, seed, p, reverse, steps=None):
    """One order's runs on one state: the first placement (--fresh), a plain
    run, a second plain run followed by the single steps (a script), then
    the two steps at once, each given as observed states. Returns the
    faults (judgement, step, text), and per judged point its label, count
    and the placement before it."""
    name = f"p{seed}{'-rev' if reverse else ''}"
    path = os.path.join(tmp, name + ".tvs")
    state = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(policy(p, reverse))
    rules, world = Rules(p), World(p)
    base = [prog, "--settle", "--allow-warnings", "--json", "--state-dir", state]
    env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=0"))
    found, points = [], []

    def go(args, rows_before):
        run = Run(subprocess.run(base + args, capture_output=True, text=True, env=env), rows_before)
        loop = run.loop()
        if loop:
            found.append(("loop", " ".join(args[-2:]) if args else "plain run", loop))
            return None
        return run

    def rebuilt(run, since):
        # Rows rebuilt from the transitions that are not those printed: a
        # fault of this script, unless the plain run before the steps drifted
        # (what the restored state's own cycle changed is printed nowhere).
        if run.after and run.after[-1][0] == "rebuilt" and not any(k == "drift" for k, _, _ in found[since:]):
            found.append(("harness", "", "the rows rebuilt from the transitions are not those printed"))

    def point(label, rows, before, plain, end, start_status=None):
        faults, count = judge(p, rules, world, rows, before, plain, end, start_status)
        found.extend((k, label, v) for k, v in faults.items())
        points.append((label, count, None if before is None else placement(before, set(rows))))

    start_status = group_states(prog, tmp, name, path, p, env)
    run = go(["--fresh", path], None)
    if run is None:
        return found, points, steps
    point("first placement", run.rows, None, False, run, start_status)
    if steps is None:
        steps = plan(p, run.rows) if os.environ.get("STEPS", "1") != "0" else ([], [])
    single, two = steps
    if os.environ.get("STEPS", "1") == "0":
        return found, points, steps
    prev = run.rows
    run = go([], run.raw)
    if run is None:
        return found, points, steps
    since = len(found)
    point("plain run", run.rows, prev, True, run)
    rebuilt(run, since)
    prev, raw = run.rows, run.raw
    script = os.path.join(tmp, name + ".steps")
    with open(script, "w") as f:
        f.write("".join(script_line(s) + "\n" for s in single))
    run = go(["--script", script], raw)
    if run is None:
        return found, points, steps
    at = dict(run.after)
    since = len(found)
    point("second plain run", at.get("", prev), prev, True, None)
    rebuilt(run, since)
    rows = at.get("", prev)
    for i, s in enumerate(single):
        world.apply(s)
        label = script_line(s)
        after = at.get(label, rows)
        point(label, after, rows, False, run if i == len(single) - 1 else None)
        rows = after
    if not single:
        point("second plain run (end)", run.rows, prev, True, run)
    for s in two:
        prev = run.rows
        observed = os.path.join(tmp, name + ".observed")
        with open(observed, "w") as f:
            f.write(observed_file(world, s))
        world.apply(s)
        # The observed states' own cycles print no transitions: nothing to rebuild.
        run = go(["--observed", observed], None)
        if run is None:
            break
        point(" + ".join(script_line([x]) for x in s), run.rows, prev, False, run)
    shutil.rmtree(state, ignore_errors=True)
    return found, points, steps


def check(prog, tmp, seed, on):
    return judge_both(prog, tmp, seed, generate(seed, on))


def judge_both(prog, tmp, seed, p):
    """The faults of problem p, (judgement, step, text), in both orders."""
    fwd, pf, steps = run_chain(prog, tmp, seed, p, False)
    rev, pr, _ = run_chain(prog, tmp, seed, p, True, steps)
    found = fwd + [(k, w, v + " (reversed)") for k, w, v in rev]
    for (label, nf, bf), (_, nr, br) in zip(pf, pr):
        # Compared where both orders started from the same placement.
        if nf != nr and bf == br:
            found.append(("order", label, f"{nf} run in the generated order, {nr} reversed"))
            break
    return p, found


def main():
    prog, shard, shards, problems = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    jobs = int(sys.argv[5]) if len(sys.argv) > 5 else 2
    on = kinds_of(os.environ.get("KINDS"), DEFAULT_KINDS, ALL_KINDS)
    checks = kinds_of(os.environ.get("CHECKS"), DEFAULT_CHECKS, CHECK_NAMES)
    report = os.environ.get("REPORT") == "1"
    only = os.environ.get("SEED")
    seeds = [int(only)] if only else [k for k in range(problems) if k % shards == shard]
    tally = {}  # kind -> [problems, faults by judgement...]
    faults, known = [], []
    default_kinds = os.environ.get("KINDS") is None
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as tmp:
        with ThreadPoolExecutor(jobs) as ex:
            for seed, (p, found) in zip(seeds, ex.map(lambda s: check(prog, tmp, s, on), seeds)):
                kinds = present(p) | {"all"}
                hit = {k for k, _, _ in found}
                for kind in kinds:
                    t = tally.setdefault(kind, [0] + [0] * len(CHECK_NAMES))
                    t[0] += 1
                    for i, c in enumerate(CHECK_NAMES):
                        t[1 + i] += c in hit
                judged = [(k, what, v) for k, what, v in found if k in checks or k == "harness" or only]
                if seed in KNOWN and default_kinds and not only:
                    if judged:
                        known.append(f"problem {seed}: {judged[0][0]}: {judged[0][1]} ({KNOWN[seed]})")
                    else:
                        print(f"problem {seed} no longer fails: take it off the known list")
                    continue
                faults += [f"problem {seed}: {k}: {what}: {v}" for k, what, v in judged]
        if only:
            print(policy(generate(int(only), on), False))
    if report or only:
        print(f"{'kind':20} {'problems':>8} " + " ".join(f"{c:>8}" for c in CHECK_NAMES))
        for kind in ["all"] + ALL_KINDS + ["group-300"]:
            if kind in tally:
                t = tally[kind]
                print(f"{kind:20} {t[0]:8} " + " ".join(f"{v:8}" for v in t[1:]))
    for f in known:
        print("known:", f)
    for f in faults:
        print("FAIL:", f)
    print(f"{len(seeds)} problems, {len(faults)} faults, {len(known)} known (kinds on: {len(on)} of {len(ALL_KINDS)}, "
          f"judged: {', '.join(c for c in CHECK_NAMES if c in checks)})")
    return 1 if faults and not report else 0


if __name__ == "__main__":
    sys.exit(main())
