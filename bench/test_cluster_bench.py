#!/usr/bin/env python3
"""The cluster benchmark's generators, readers and checker on a 10-resource model."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cluster_model as cm  # noqa: E402

N = 10


def best_placement(model):
    """Each chain on the node its highest-scoring member prefers."""
    placement = {}
    for c in model.chains():
        node = max((model.preference(i) for i in c), key=lambda p: p[1])[0]
        for i in c:
            placement[model.resources[i]] = node
    return placement


class Generators(unittest.TestCase):
    def setUp(self):
        self.model = cm.Model(N)

    def test_cib_holds_the_model(self):
        root = ET.fromstring(cm.pacemaker_cib(self.model))
        self.assertEqual(root.get("have-quorum"), "1")
        self.assertEqual([n.get("uname") for n in root.iter("node")], self.model.nodes)
        self.assertEqual([s.get("crmd") for s in root.iter("node_state")], ["online"] * 8)
        self.assertEqual([p.get("id") for p in root.iter("primitive")], self.model.resources)
        stonith = [nv.get("value") for nv in root.iter("nvpair") if nv.get("name") == "stonith-enabled"]
        self.assertEqual(stonith, ["false"])
        locs = {(l.get("rsc"), l.get("node"), int(l.get("score"))) for l in root.iter("rsc_location")}
        self.assertEqual(locs, {("r0", "node1", 10), ("r1", "node2", 11), ("r6", "node7", 16), ("r7", "node8", 10),
                                ("r2", "node3", 12), ("r3", "node4", 13), ("r4", "node5", 14), ("r5", "node6", 15),
                                ("r8", "node1", 11), ("r9", "node2", 12)})
        orders = {(o.get("first"), o.get("then"), o.get("kind")) for o in root.iter("rsc_order")}
        colocs = {(c.get("with-rsc"), c.get("rsc"), c.get("score")) for c in root.iter("rsc_colocation")}
        links = {("r0", "r1"), ("r1", "r2"), ("r2", "r3"), ("r3", "r4"),
                 ("r5", "r6"), ("r6", "r7"), ("r7", "r8"), ("r8", "r9")}
        self.assertEqual(orders, {(a, b, "Mandatory") for a, b in links})
        self.assertEqual(colocs, {(a, b, "INFINITY") for a, b in links})

    def test_tvs_policy_names_every_resource_and_link(self):
        lines = cm.tvs_policy(self.model).splitlines()
        self.assertEqual((lines[0], lines[-1]), ("workitem 'cluster_bench'", "END"))
        nodes = [l for l in lines if "'resource/nature' 32" in l]
        self.assertEqual(len(nodes), 8)
        floating = [l for l in lines if "'resource/nature' 2 " in l]
        self.assertEqual(len(floating), N)
        fixed = [l for l in lines if "'resource/nature' 1 " in l]
        self.assertEqual(len(fixed), 8 * N)
        self.assertIn("CreateResource 'r6@node3' SetNumericVariable 1 'resource/nature' 1 "
                      "AddRelationship 'RunsOn' 'node3'", lines)
        # r6 prefers node7 with 16: rank 1; r7 prefers node8 with 10: rank 7.
        self.assertIn("AddRelationship 'Selects/1' 'r6@node7'", lines)
        self.assertIn("AddRelationship 'Selects/7' 'r7@node8'", lines)
        self.assertEqual(sorted(r for r, _ in cm.selection_ranks(self.model, 7)), [7] + list(range(8, 15)))
        self.assertEqual(sum(l.startswith("AddRelationship 'StartsAfter' ") for l in lines), 8)
        self.assertEqual(sum(l.startswith("AddRelationship 'Collocated' ") for l in lines), 8)
        self.assertIn("AddRelationship 'Collocated' 'r3'", lines)
        self.assertNotIn("AddRelationship 'Collocated' 'r4'", lines)  # r5 heads a chain
        adds = [l for l in lines if l.startswith("AddByName ")]
        self.assertEqual([int(l.split()[1]) for l in adds], [8 * N])
        self.assertEqual([len(l.split()) - 2 for l in adds], [8 * N])


class Readers(unittest.TestCase):
    def test_transition_summary(self):
        text = ("Current cluster status:\n  * Node List:\n    * Online: [ node1 ]\n\n"
                "Transition Summary:\n"
                "  * Start      r0      ( node5 )\n"
                "  * Start      r10     (              node4 )\n"
                "  * Stop       r3      ( node2 )  due to node availability\n"
                "\nExecuting Cluster Transition:\n  * Start      r9      ( node1 )\n")
        self.assertEqual(cm.parse_transition_summary(text), {"r0": "node5", "r10": "node4"})

    def test_sim_json(self):
        text = ('engine started\n{"cluster":"c","resources":['
                '{"name":"r0","node":"-","desired":"Online","observed":"Offline","order":"","agent":""},'
                '{"name":"r0@node1","node":"node1","desired":"-","observed":"Offline","order":"","agent":""},'
                '{"name":"r0@node5","node":"node5","desired":"-","observed":"Offline","order":"start",'
                '"agent":"Automation"},'
                '{"name":"r1","node":"node5","desired":"Online","observed":"Offline","order":"","agent":""},'
                '{"name":"r2","node":"-","desired":"Online","observed":"Offline","order":"","agent":""},'
                '{"name":"r3","node":"node2","desired":"Offline","observed":"Offline","order":"","agent":""},'
                '{"name":"r4","node":"node3","desired":"Online","observed":"Offline","order":"start on node3",'
                '"agent":"Automation"},'
                '{"name":"r5","node":"node3,node4","desired":"Online","observed":"Offline",'
                '"order":"stop on node1; start on node3,node4","agent":"Automation"}],'
                '"transitions":[]}\n')
        self.assertEqual(cm.parse_sim_json(text),
                         {"r0": "node5", "r1": "node5", "r4": "node3", "r5": "node3,node4"})
        for bad in ("no output", '{"resources": [', "{} trailing {"):
            with self.assertRaises(ValueError):
                cm.parse_sim_json(bad)


class Checker(unittest.TestCase):
    def setUp(self):
        self.model = cm.Model(N)

    def test_best_placement_passes_with_the_best_score(self):
        v = cm.check(self.model, best_placement(self.model))
        self.assertEqual(v["violations"], [])
        self.assertEqual(v["started"], N)
        self.assertEqual(v["score"], v["best"])
        self.assertEqual(v["best"], 14 + 16)  # r4 on node5, r6 on node7

    def test_faults_are_found(self):
        cases = [
            ("missing", lambda p: p.pop("r3"), "r3 not started"),
            ("split chain", lambda p: p.update(r2="node1"), "r2 on node1 but r1 on node5"),
            ("unknown node", lambda p: p.update({"r0": "node9", "r1": "node9", "r2": "node9", "r3": "node9",
                                                 "r4": "node9"}), "r0 on unknown node node9"),
            ("stranger", lambda p: p.update(x1="node1"), "unknown resource x1 started"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                p = best_placement(self.model)
                change(p)
                self.assertIn(expected, cm.check(self.model, p)["violations"])

    def test_valid_but_worse_placement_scores_less(self):
        p = {r: "node1" for r in self.model.resources}
        v = cm.check(self.model, p)
        self.assertEqual(v["violations"], [])
        self.assertEqual(v["score"], 10 + 11)  # r0 and r8 prefer node1
        self.assertLess(v["score"], v["best"])


@unittest.skipUnless(shutil.which("crm_simulate") or os.access("/usr/sbin/crm_simulate", os.X_OK),
                     "crm_simulate not installed")
class Pacemaker(unittest.TestCase):
    def test_crm_simulate_places_the_tiny_model(self):
        crm = shutil.which("crm_simulate") or "/usr/sbin/crm_simulate"
        model = cm.Model(N)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "cib.xml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(cm.pacemaker_cib(model))
            r = subprocess.run([crm, "-R", "-x", path], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        v = cm.check(model, cm.parse_transition_summary(r.stdout))
        self.assertEqual(v["violations"], [])
        self.assertEqual(v["score"], v["best"])


# Our side's stand-in: starts every resource of the policy on node1.
FAKE_SIM = """
import json, os, re, sys
names = re.findall(r"^CreateResource '([^'@]+)@node1'", open(sys.argv[1]).read(), re.M)
if os.environ.get("VORLA_SIM_PHASES"):
    print("fake: phases: encode 0.5 load 0 evaluate 0 bind 0 commit 0 output 0", file=sys.stderr)
print(json.dumps({"cluster": "c", "resources": [
    {"name": n + "@node1", "node": "node1", "desired": "-", "observed": "Offline", "order": "start",
     "agent": "Automation"} for n in names], "transitions": []}))
"""


class WholeRun(unittest.TestCase):
    """The runner with a stand-in for our side: table, CSV and exit status."""

    def test_run_writes_csv_and_judges_our_side(self):
        import csv
        import io
        from contextlib import redirect_stdout, redirect_stderr
        import cluster_bench
        with tempfile.TemporaryDirectory() as d:
            fake = os.path.join(d, "fake_sim.py")
            with open(fake, "w", encoding="utf-8") as f:
                f.write(FAKE_SIM)
            out = io.StringIO()
            with redirect_stdout(out), redirect_stderr(io.StringIO()):
                rc = cluster_bench.main(["--sizes", str(N), "--no-setup", "--out", d, "--skip", "pacemaker",
                                         "--ours", f"{sys.executable} {fake} {{policy}}"])
            with open(os.path.join(d, "cluster_bench.csv"), encoding="utf-8") as f:
                rows = list(csv.DictReader(f))
        self.assertEqual(rc, 0, out.getvalue())
        ours = [r for r in rows if r["side"] == "ours"]
        self.assertEqual(len(ours), 1)
        self.assertEqual((ours[0]["status"], ours[0]["started"], ours[0]["violations"]), ("ok", str(N), "0"))
        self.assertGreater(int(ours[0]["peak_kib"]), 0)
        self.assertIn("ours: 10/10 started, score 21/30", out.getvalue())
        # The phases the stand-in timed, as shares of the run's wall time.
        share = re.search(r"^ +%d \| +([0-9.]+)%% +0\.0%%" % N, out.getvalue(), re.M)
        self.assertIsNotNone(share, out.getvalue())
        self.assertGreater(float(share.group(1)), 0)

    def test_phases_line(self):
        import cluster_bench
        line = "vorla-sim: phases: encode 0.1 load 0.2 evaluate 0.3 bind 0.04 commit 0.05 output 0.06"
        self.assertEqual(cluster_bench.parse_phases("warning\n" + line + "\n")["bind"], 0.04)
        for bad in ("", "vorla-sim: phases: encode 0.1", "vorla-sim: phases: encode x load 0 evaluate 0 bind 0 "
                    "commit 0 output 0"):
            self.assertEqual(cluster_bench.parse_phases(bad), {}, bad)

    def test_failed_runs_are_reported(self):
        import io
        from contextlib import redirect_stdout, redirect_stderr
        import cluster_bench
        cases = [("exit", "import sys; sys.exit(3)", "ours: exit 3"),
                 ("nothing placed", "import json; print(json.dumps(dict(resources=[])))",
                  "ours: 0/3 started, score 0/12, FAILED: 3 violations (first: r0 not started)")]
        for name, code, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                out = io.StringIO()
                with redirect_stdout(out), redirect_stderr(io.StringIO()):
                    rc = cluster_bench.main(["--sizes", "3", "--no-setup", "--out", d, "--skip", "pacemaker",
                                             "--ours", f"{sys.executable} -c '{code}'"])
                self.assertEqual(rc, 1)
                self.assertIn(expected, out.getvalue())

    def test_pacemaker_from_an_earlier_run_and_skipped_by_its_growth(self):
        import csv
        import io
        from contextlib import redirect_stdout, redirect_stderr
        import cluster_bench
        with tempfile.TemporaryDirectory() as d:
            earlier = os.path.join(d, "earlier.csv")
            rows = [dict(resources=n, side="pacemaker", status="ok", seconds=t, user_s=t, sys_s=0.0, peak_kib=1024,
                         started=n, violations=0, score=1, best=1, check="pass") for n, t in ((3, 1.0), (6, 4.0))]
            cluster_bench.write_csv(rows, earlier)
            marker = os.path.join(d, "ran")
            stub = os.path.join(d, "crm_stub.py")
            with open(stub, "w", encoding="utf-8") as f:
                f.write(f"open({marker!r}, 'w').close()\nraise SystemExit(1)\n")
            os.chmod(stub, 0o755)
            out = io.StringIO()
            # Growth 2 from 3 to 6: 16 s at 12 and 64 s at 24, over the limit of 10 s.
            with redirect_stdout(out), redirect_stderr(io.StringIO()):
                rc = cluster_bench.main(["--sizes", "3,6,12,24", "--no-setup", "--out", os.path.join(d, "o"),
                                         "--skip", "ours", "--crm-simulate", stub, "--pcmk-from", earlier,
                                         "--pcmk-always", "6", "--pcmk-limit", "10"])
            self.assertEqual(rc, 0, out.getvalue())
            self.assertFalse(os.path.exists(marker), "crm_simulate ran")
            with open(os.path.join(d, "o", "cluster_bench.csv"), encoding="utf-8") as f:
                got = {int(r["resources"]): r for r in csv.DictReader(f)}
            self.assertEqual(cluster_bench.estimate(cluster_bench.read_csv(earlier, "pacemaker"), "pacemaker", 12),
                             16.0)
        self.assertEqual(sorted(got), [3, 6, 12, 24])
        self.assertEqual(got[6]["status"], "ok")
        self.assertEqual(got[12]["status"], "skipped (est. 0.3 min > 0.2 min)")
        self.assertAlmostEqual(float(got[24]["seconds"]), 64.0)
        self.assertIn("pacemaker: 3/3 started, score 1/1 (earlier run)", out.getvalue())
        self.assertIn("pacemaker: skipped (est. 1.1 min > 0.2 min)", out.getvalue())
        self.assertIsNone(cluster_bench.estimate([], "pacemaker", 12))


MASSIF = """desc: --depth=60
cmd: vorla-sim --json
time_unit: i
#-----------
snapshot=0
#-----------
time=0
mem_heap_B=10
mem_heap_extra_B=0
mem_stacks_B=0
heap_tree=empty
#-----------
snapshot=1
#-----------
time=5
mem_heap_B=1000
mem_heap_extra_B=24
mem_stacks_B=0
heap_tree=peak
n4: 1000 (heap allocation functions) malloc/new/new[], --alloc-fns, etc.
 n2: 600 0x1: QelMemAlloc::Pool::allocPoolSegment() (in /x/libzandu.so)
  n1: 450 0x2: QelStructure::createResource(char const*) (in /x/libzandu.so)
   n0: 450 0x3: main (in /x/vorla-sim)
  n1: 150 0x6: QelImmStr::QelImmStr(char const*, QelImmStr::Dictionary*) (in /x/libzandu.so)
   n0: 150 0x7: (anonymous namespace)::recordBindLine(void*, unsigned int, char const*) (in /x/libzandu.so)
 n1: 300 0x4: QelBinderMemory::QelBinderMemory() (in /x/libzandu.so)
  n0: 300 0x5: QelStructure::QelStructure() (in /x/libzandu.so)
 n0: 60 in 2 places, below massif's threshold (1.00%)
 n0: 40 0x8: strdup (in /lib/libc.so.6)
"""


class MassifBreakdown(unittest.TestCase):
    def test_peak_by_component(self):
        import massif_breakdown as mb
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "m.out")
            with open(path, "w", encoding="utf-8") as f:
                f.write(MASSIF)
            total, leaves = mb.parse_peak(path)
        self.assertEqual(total, 1024)
        by = {}
        for size, frames in leaves:
            by[mb.classify(frames)] = by.get(mb.classify(frames), 0) + size
        self.assertEqual(by, {"resources (instances, variables, histories)": 450,
                              "bind history texts (interned)": 150,
                              "binder memory, first tier (150 x 64 KiB)": 300,
                              "other (libc, start-up, below the threshold)": 100})


if __name__ == "__main__":
    unittest.main()
