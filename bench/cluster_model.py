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

def constituent_name(resource, node):
    """The fixed resource that runs `resource` on `node`."""
    return f"{resource}@{node}"


def selection_ranks(model, i):
    """[(rank, node)] of r<i>'s "Selects/<rank>" links, lowest rank first.

    The engine picks the lowest rank it can; the preference's score becomes
    the rank of the preferred node (score 16 is rank 1, score 10 rank 7), so
    that a stronger preference beats a weaker one as in the CIB. The other
    nodes follow from rank 8 in node order.
    """
    pref, score = model.preference(i)
    ranks = [(17 - score, pref)]
    ranks += [(8 + k, node) for k, node in enumerate(n for n in model.nodes if n != pref)]
    return ranks


def tvs_policy(model):
    """The model as a TVS policy for vorla-sim: one work item, the engine's own vocabulary.

    Nodes are resources of nature 32 (Node), observed online (512); each
    resource is a floating resource (nature 2) wanted online (desired 1) with
    ordered selection (policy/selection 1) over one fixed constituent
    (nature 1) per node, which "RunsOn" that node; the chains are "StartsAfter"
    and "Collocated" links to the resource before. The constituents are linked
    to the agent's "Automation" role, whose orders 1 and 2 are start and stop.
    The host binds the floating resources and sends the orders.
    """
    q = lambda s: "'" + s.replace("'", "''") + "'"
    out = ["workitem 'cluster_bench'",
           "UpdateConfiguration 1 'cluster_bench'",
           "AddAgentRole 'Automation' 0 0 ''",
           "AddAgentOrder 'Automation' 1 0 '' 'Start' 0 0",
           "AddAgentOrder 'Automation' 2 0 '' 'Stop' 0 0",
           "CreateAgent 'agent1'"]
    for node in model.nodes:
        out.append(f"CreateResource {q(node)} SetNumericVariable 2 'resource/nature' 32 'status/observed' 512")
    constituents = []
    for i, r in enumerate(model.resources):
        ranks = selection_ranks(model, i)
        for _, node in ranks:
            c = constituent_name(r, node)
            constituents.append(c)
            out.append(f"CreateResource {q(c)} SetNumericVariable 1 'resource/nature' 1 "
                       f"AddRelationship 'RunsOn' {q(node)}")
        out.append(f"CreateResource {q(r)} SetNumericVariable 3 'resource/nature' 2 'status/desired' 1 "
                   "'policy/selection' 1")
        for rank, node in ranks:
            out.append(f"AddRelationship 'Selects/{rank}' {q(constituent_name(r, node))}")
        p = model.predecessor(i)
        if p is not None:
            first = model.resources[p]
            out.append(f"AddRelationship 'StartsAfter' {q(first)}")
            out.append(f"AddRelationship 'Collocated' {q(first)}")
    out.append("CompleteConfiguration")
    out.append("ClearResourceSelection")
    out.append(f"AddByName {len(constituents)} " + " ".join(q(c) for c in constituents))
    out.append("SelectAgent 'agent1' LinkToAgent 1 'Automation'")
    out.append("END")
    return "\n".join(out) + "\n"


_START_ON = re.compile(r"\bstart on (\S+)")


def parse_sim_json(text):
    """Placement {resource: node} from vorla-sim's --json output.

    A resource is placed where its start order went ("start on node5"; a
    list of nodes stays one text, which the checker refuses), else, wanted
    online, on the node its row names. A constituent "<resource>@<node>" sent
    a start order places its resource on that node.
    """
    start = text.find("{")
    if start < 0:
        raise ValueError("no JSON object in the output")
    try:
        doc = json.loads(text[start:])
    except json.JSONDecodeError as e:
        raise ValueError(str(e)) from None
    placement = {}
    for res in doc.get("resources", []):
        name = str(res.get("name", ""))
        node = str(res.get("node") or "")
        order = str(res.get("order") or "")
        m = _START_ON.search(order)
        if "@" in name:
            if "start" in order:
                base, _, on = name.partition("@")
                placement.setdefault(base, on)
        elif m:
            placement.setdefault(name, m.group(1).rstrip(";"))
        elif node not in ("", "-") and str(res.get("desired", "")) == "Online":
            placement.setdefault(name, node)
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
