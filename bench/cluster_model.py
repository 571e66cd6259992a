"""The benchmark's cluster model, its two encodings and the placement checker.

One model: NODES nodes, all online; resources r0..r(n-1), all stopped, in chains
of CHAIN where each resource starts after and runs with the one before it; each
resource prefers node (i mod NODES) + 1 with score 10 + i mod 7; no fencing.

The model is written once as a Pacemaker CIB and once as a TVS policy. The
checker reads nothing but the model and a placement {resource: node}, so both
sides are judged by the same rules.
"""

import json
import re
from xml.sax.saxutils import quoteattr

NODES = 8
CHAIN = 5


def node_name(k):
    return f"node{k}"


def resource_name(i):
    return f"r{i}"


class Model:
    """The cluster of n resources over `nodes` nodes."""

    def __init__(self, n, nodes=NODES, chain=CHAIN):
        self.n = n
        self.nodes = [node_name(k) for k in range(1, nodes + 1)]
        self.chain = chain
        self.resources = [resource_name(i) for i in range(n)]

    def predecessor(self, i):
        """Index of the resource that r<i> starts after and runs with, or None at a chain's head."""
        return i - 1 if i % self.chain else None

    def preference(self, i):
        """(node, score) of r<i>'s location preference."""
        return self.nodes[i % len(self.nodes)], 10 + i % 7

    def chains(self):
        """Lists of resource indexes, one per chain, head first."""
        return [list(range(h, min(h + self.chain, self.n))) for h in range(0, self.n, self.chain)]


# ---------------------------------------------------------------- Pacemaker

def pacemaker_cib(model):
    """The model as a CIB for crm_simulate. have-quorum is set: without it every start is blocked."""
    q = quoteattr
    out = ['<cib crm_feature_set="3.16.2" validate-with="pacemaker-3.9" epoch="1" num_updates="0" '
           'admin_epoch="0" have-quorum="1">',
           '<configuration>',
           '<crm_config><cluster_property_set id="opts">'
           '<nvpair id="opt-stonith" name="stonith-enabled" value="false"/>'
           '</cluster_property_set></crm_config>',
           '<nodes>']
    for k, name in enumerate(model.nodes, 1):
        out.append(f'<node id="{k}" uname={q(name)}/>')
    out.append('</nodes>')
    out.append('<resources>')
    for r in model.resources:
        out.append(f'<primitive id={q(r)} class="ocf" provider="heartbeat" type="Dummy"/>')
    out.append('</resources>')
    out.append('<constraints>')
    for i, r in enumerate(model.resources):
        node, score = model.preference(i)
        out.append(f'<rsc_location id="loc{i}" rsc={q(r)} node={q(node)} score="{score}"/>')
        p = model.predecessor(i)
        if p is not None:
            first = model.resources[p]
            out.append(f'<rsc_order id="ord{i}" first={q(first)} then={q(r)} kind="Mandatory"/>')
            out.append(f'<rsc_colocation id="col{i}" rsc={q(r)} with-rsc={q(first)} score="INFINITY"/>')
    out.append('</constraints>')
    out.append('</configuration>')
    out.append('<status>')
    for k, name in enumerate(model.nodes, 1):
        out.append(f'<node_state id="{k}" uname={q(name)} in_ccm="true" crmd="online" join="member" '
                   'expected="member"/>')
    out.append('</status>')
    out.append('</cib>')
    return "\n".join(out) + "\n"


_START = re.compile(r"^\s*\*\s+Start\s+(\S+)\s+\(\s*(\S+)\s*\)")


def parse_transition_summary(text):
    """Placement {resource: node} from the "Start" lines of crm_simulate's Transition Summary."""
    placement = {}
    inside = False
    for line in text.splitlines():
        if line.startswith("Transition Summary:"):
            inside = True
            continue
        if inside:
            if line and not line[0].isspace():
                break  # the next section
            m = _START.match(line)
            if m:
                placement[m.group(1)] = m.group(2)
    return placement


# ---------------------------------------------------------------- TVS

def tvs_policy(model):
    """The model as a TVS policy for vorla-sim.

    Statements as the host program's samples write them: the cluster and its
    nodes, every resource floating over one fixed resource per node, the
    chains as "StartsAfter" and "Collocated" relations to the resource before,
    the preference as the preferred member's policy with its score, and a
    request that makes each chain's head wanted online (the chain follows by
    its relations).
    """
    q = lambda s: "'" + s.replace("'", "''") + "'"
    out = ["workitem 'cluster_bench'", "CreateClusterResource"]
    for node in model.nodes:
        out.append(f"CreateNodeResource {q(node)}")
    for i, r in enumerate(model.resources):
        members = [f"{r}/{node}" for node in model.nodes]
        for node, m in zip(model.nodes, members):
            out.append(f"CreateFixedResource {q(m)} {q(node)} 0")
        out.append(f"CreateAggregateResource {q(r)} " + " ".join(q(m) for m in members) + ";")
    for i, r in enumerate(model.resources):
        node, score = model.preference(i)
        out.append("ClearResourceSelection")
        out.append(f"AddByName 1 {q(r)}")
        out.append(f"SetGroupMemberPolicy {q(r + '/' + node)} 2 'PREF={score}' 'PREFADJ=0'")
        p = model.predecessor(i)
        if p is not None:
            first = model.resources[p]
            out.append(f"AddRelationship 'StartsAfter' {q(first)}")
            out.append(f"AddRelationship 'Collocated' {q(first)}")
    out.append("ClearResourceSelection")
    for i, r in enumerate(model.resources):
        out.append(f"AddByName 1 {q(r)}")
    out.append("AddRequest 'Online' 'cluster_bench' 0 0 0 0 0 0 0 'start' 0")
    out.append("Evaluate")
    out.append("END")
    return "\n".join(out) + "\n"


def parse_sim_json(text):
    """Placement {resource: node} from vorla-sim's --json output.

    Only the model's resources count: names are taken up to their first "/"
    (the fixed members "r<i>/node<k>" report their floating resource), and a
    resource counts as placed when a node is named and it is wanted online.
    """
    start = text.find("{")
    if start < 0:
        raise ValueError("no JSON object in the output")
    doc = json.loads(text[start:])
    placement = {}
    for res in doc.get("resources", []):
        name = str(res.get("name", ""))
        node = res.get("node") or ""
        desired = str(res.get("desired", "")).lower()
        if not node or (desired and desired not in ("online", "started", "start")):
            continue
        base = name.split("/", 1)[0]
        node = str(node).split("/", 1)[0]
        placement.setdefault(base, node)
    return placement


# ---------------------------------------------------------------- checker

def check(model, placement):
    """Judge a placement against the model's constraints.

    Returns a dict: started (model resources placed), violations (texts: a
    resource not placed, placed on a node the cluster lacks, or not on its
    predecessor's node), score (sum of the preference scores met) and best
    (the highest score any valid placement reaches: per chain, the largest
    preference among its members, since a chain's members prefer distinct
    nodes).
    """
    violations = []
    nodes = set(model.nodes)
    started = 0
    score = 0
    for i, r in enumerate(model.resources):
        node = placement.get(r)
        if node is None:
            violations.append(f"{r} not started")
            continue
        started += 1
        if node not in nodes:
            violations.append(f"{r} on unknown node {node}")
        pref_node, pref_score = model.preference(i)
        if node == pref_node:
            score += pref_score
        p = model.predecessor(i)
        if p is not None:
            before = placement.get(model.resources[p])
            if before is not None and before != node:
                violations.append(f"{r} on {node} but {model.resources[p]} on {before}")
    known = set(model.resources)
    for r in placement:
        if r not in known:
            violations.append(f"unknown resource {r} started")
    best = sum(max(model.preference(i)[1] for i in c) for c in model.chains())
    return {"started": started, "violations": violations, "score": score, "best": best}
