#!/usr/bin/env bash
# The failover table: for every policy given (the samples and the chain of
# five), in its own definition order and in the reverse one, the constituent
# of each resource on the node where it runs fails in turn, and each node
# fails in turn; once the orders are carried out (vorla-sim --settle), as
# many resources run as any placement of the policy could run with that
# failure, and the placement keeps the rules. What could run is found here
# by trying every placement, independently of the binder.
# Usage: failover_table_test.sh PROGRAM POLICY.tvs|DIR... (a folder gives
# each of its policies)
set -u
prog=$(realpath "$1"); shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
exec python3 - "$prog" "$tmp" "$@" <<'EOF'
import itertools, json, os, re, subprocess, sys

prog, tmp = sys.argv[1], sys.argv[2]
policies = []
for a in sys.argv[3:]:
    policies += sorted(os.path.join(a, f) for f in os.listdir(a) if f.endswith(".tvs")) if os.path.isdir(a) else [a]
KEYWORDS = {"workitem", "UpdateConfiguration", "AddAgentRole", "AddAgentOrder", "CreateAgent", "CreateResource",
            "SetNumericVariable", "AddRelationship", "CreateGroup", "CompleteConfiguration", "ClearResourceSelection",
            "AddByName", "ClearAgentSelection", "SelectAgent", "LinkToAgent", "SelectAsAgent", "AddGroupMember",
            "SetGroupPolicy", "SetGroupMemberPolicy", "CreateClusterResource", "IncludeFile", "END"}
CREATE = {"CreateResource", "CreateGroup", "CreateClusterResource"}
# The constants the samples name.
CONSTANTS = {"vorlart.0node": 32, "vorlart.0fixed": 1, "vorlart.0floating": 2, "status.0des.0online": 1,
             "status.0obs.0available": 512, "status.0obs.0softdown": 4}


def statements(text):
    """The policy's statements, each a list of tokens (quotes kept); the
    assignments of user variables as one token."""
    out = []
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if ":=" in line:
            out.append([line])
            continue
        for tok in re.findall(r"'[^']*'|\S+", line):
            if tok in KEYWORDS or not out or ":=" in out[-1][0]:
                out.append([tok])
            else:
                out[-1].append(tok)
    return out


def unquote(t):
    return t[1:-1] if t.startswith("'") else t


def reverse(stmts):
    """The same policy with its resources and groups defined in the reverse
    order; the relationships of resources follow all definitions."""
    first = next(i for i, s in enumerate(stmts) if s[0] in CREATE)
    done = next(i for i, s in enumerate(stmts) if s[0] == "CompleteConfiguration")
    blocks = []
    for s in stmts[first:done]:
        if s[0] in CREATE:
            blocks.append([s])
        else:
            blocks[-1].append(s)
    resources = [b for b in blocks if b[0][0] != "CreateGroup"]
    groups = [b for b in blocks if b[0][0] == "CreateGroup"]
    out, later = list(stmts[:first]), []
    for b in reversed(resources):
        out.append(b[0])
        name = b[0][1] if len(b[0]) > 1 else None
        for s in b[1:]:
            if s[0] == "AddRelationship":
                later.append(["ClearResourceSelection"])
                later.append(["AddByName", "1", name])
                later.append(s)
            else:
                out.append(s)
    out += later
    for b in reversed(groups):
        out += b
    return out + stmts[done:]


def text_of(stmts):
    return "\n".join(" ".join(s) for s in stmts) + "\n"


class Model:
    """What the placement rules need: per resource its natures and values,
    its relationships; the nodes."""

    def __init__(self, stmts):
        self.vars, self.rels, self.kind, self.order = {}, {}, {}, []
        values = dict(CONSTANTS)
        cur = None
        for s in stmts:
            if ":=" in s[0]:
                name, value = [x.strip() for x in s[0].rstrip(";").split(":=")]
                values[name] = values.get(value, value)
                continue
            k = s[0]
            if k == "CreateResource":
                cur = unquote(s[1])
                self.kind[cur] = "resource"
            elif k == "CreateGroup":
                cur = unquote(s[2])
                self.kind[cur] = unquote(s[1])
            elif k == "AddByName" and s[1] == "1":
                cur = unquote(s[2])
            elif k == "ClearResourceSelection":
                pass
            if k in ("CreateResource", "CreateGroup"):
                self.order.append(cur)
                self.vars.setdefault(cur, {})
                self.rels.setdefault(cur, [])
            if k == "SetNumericVariable" and cur is not None:
                n = int(s[1])
                for i in range(n):
                    v = s[3 + 2 * i]
                    v = values.get(v, v)
                    self.vars[cur][unquote(s[2 + 2 * i])] = int(v)
            if k == "AddRelationship" and cur is not None:
                self.rels[cur].append((unquote(s[1]), unquote(s[2])))
            if k == "SetGroupPolicy" and cur is not None:
                for p in s[2:]:
                    m = re.match(r"'AVTGT=(\d+)'", p)
                    if m:
                        self.vars[cur]["target"] = int(m.group(1))
        self.nodes = [r for r in self.order if self.vars[r].get("resource/nature") == 32]

    def node_of(self, c):
        return next((t for r, t in self.rels.get(c, []) if r == "RunsOn"), None)

    def selects(self, r):
        return [t for rel, t in self.rels[r] if rel.startswith("Selects/")]

    def placed_kinds(self):
        """What the binder places: floating resources, move and server
        groups (the latter with their availability target)."""
        out = []
        for r in self.order:
            if self.vars[r].get("status/desired") != 1 or not self.selects(r):
                continue
            out.append(r)
        return out


def can_run(m, failed_constituents, failed_nodes):
    """The most resources any placement runs (a server group counting the
    members its target asks for), trying every placement."""
    rs = m.placed_kinds()
    usable = {}
    for r in rs:
        nodes = []
        for c in m.selects(r):
            n = m.node_of(c)
            if c in failed_constituents or n in failed_nodes or n is None:
                continue
            if m.vars.get(c, {}).get("flag/excluded") == 1:
                continue
            nodes.append(n)
        usable[r] = nodes
    server = {r for r in rs if m.kind.get(r) == "Server"}
    best = sum(min(m.vars[r].get("target", 1), len(usable[r])) for r in server)
    singles = [r for r in rs if r not in server]
    ties = []
    for r in singles:
        for rel, t in m.rels[r]:
            kind = rel.split("/")[0]
            if kind in ("Collocated", "AntiCollocated", "StartsAfter", "DependsOn") and t in singles:
                ties.append((kind, r, t))
    groups = [[t for rel, t in m.rels[g] if rel == "HasMember" and t in singles]
              for g in m.order if m.kind.get(g) == "Vorla" and m.vars[g].get("group/constraint") == 1]
    top = 0
    for at in itertools.product(*[[None] + usable[r] for r in singles]):
        p = dict(zip(singles, at))
        ok = True
        for kind, a, b in ties:
            if p[a] is None:
                continue
            if kind == "AntiCollocated":
                ok = p[b] is None or p[b] != p[a]
            elif kind == "Collocated":
                ok = p[b] == p[a]
            else:
                ok = p[b] is not None
            if not ok:
                break
        for g in groups if ok else []:
            if len({p[x] for x in g if p[x] is not None}) > 1:
                ok = False
        if ok:
            top = max(top, sum(1 for v in at if v is not None))
    return best + top


def keeps_rules(m, placed):
    for r in m.placed_kinds():
        for rel, t in m.rels[r]:
            kind = rel.split("/")[0]
            a, b = placed.get(r), placed.get(t)
            if a is None or t not in placed:
                continue
            if kind == "Collocated" and b != a:
                return f"{r} is not with {t}"
            if kind == "AntiCollocated" and b == a:
                return f"{r} is with {t}"
            if kind in ("StartsAfter", "DependsOn") and b is None:
                return f"{r} runs without {t}"
    for g in m.order:
        if m.kind.get(g) == "Vorla" and m.vars[g].get("group/constraint") == 1:
            at = {placed.get(t) for rel, t in m.rels[g] if rel == "HasMember"} - {None}
            if len(at) > 1:
                return f"the members of {g} run apart"
    return None


def run(path, args, state):
    p = subprocess.run([prog, "--fresh", "--settle", "--json", "--state-dir", state] + args + [path],
                       capture_output=True, text=True, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=1"))
    if p.returncode not in (0, 3):
        return None, p
    return json.loads(p.stdout), p


def placement(m, out):
    """Per resource the binder places, its node ("," joined for several),
    None when unplaced; and the number that runs (members of a server
    group each)."""
    placed, count = {}, 0
    for row in out["resources"]:
        if row["name"] not in m.placed_kinds():
            continue
        nodes = [] if row["node"] == "-" else row["node"].split(",")
        placed[row["name"]] = nodes[0] if len(nodes) == 1 else (",".join(nodes) if nodes else None)
        count += len(nodes)
    return placed, count


# Known faults outside the binder, by policy and step (both orders): shown
# on every run, and a failure once they pass, so the entry goes with the fix.
KNOWN = {}
failures = 0
cases = 0
for policy in policies:
    base = os.path.basename(policy)[:-4]
    stmts = statements(open(policy).read())
    for order, body in (("", stmts), ("-rev", reverse(stmts))):
        name = base + order
        path = os.path.join(tmp, name + ".tvs")
        with open(path, "w") as f:
            f.write(text_of(body))
        m = Model(body)
        first, p = run(path, [], os.path.join(tmp, name + ".state"))
        if first is None:
            print(f"FAIL: {name}: exit {p.returncode}\n{p.stderr}")
            failures += 1
            continue
        steps = []
        for row in first["resources"]:
            r = row["name"]
            if r not in m.placed_kinds() or row["node"] == "-":
                continue
            for n in row["node"].split(","):
                for c in m.selects(r):
                    if m.node_of(c) == n:
                        steps.append((["--set", c + "=Failed"], {c}, set()))
        steps += [(["--fail", n], set(), {n}) for n in m.nodes]
        for args, fc, fn in steps:
            cases += 1
            what = f"{name}: {' '.join(args)}"
            out, p = run(path, args, os.path.join(tmp, name + ".state"))
            if out is None:
                print(f"FAIL: {what}: exit {p.returncode}\n{p.stderr}")
                failures += 1
                continue
            placed, count = placement(m, out)
            want = can_run(m, fc, fn)
            broken = keeps_rules(m, placed)
            known = KNOWN.get((base, " ".join(args)))
            if known and (count != want and not broken):
                print(f"KNOWN: {what}: {count} run, {want} could: {known}")
            elif known:
                print(f"FAIL: {what}: a known fault no longer shows ({count} run, {want} could; "
                      f"{broken or 'rules kept'}): take it off the list")
                failures += 1
            elif count != want or broken:
                print(f"FAIL: {what}: {count} run, {want} could; {broken or 'rules kept'}: {placed}\n{p.stderr}")
                failures += 1
            elif (p.returncode == 3) != any(v is None for v in placed.values()):
                print(f"FAIL: {what}: exit {p.returncode} with {placed}\n{p.stderr}")
                failures += 1
print(f"{cases} failover cases, {failures} failure(s)")
sys.exit(1 if failures else 0)
EOF
