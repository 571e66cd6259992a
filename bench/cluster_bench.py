#!/usr/bin/env python3
"""Times our engine and Pacemaker's crm_simulate deciding the same cluster's placement.

For each size, the model of cluster_model.py is written as a Pacemaker CIB and
as a TVS policy; `crm_simulate -R -x` and our host program (vorla-sim --json)
each run as a child process, timed, with peak memory read from the child's
rusage; both placements go through the same checker. Prints a table, writes
it as CSV and plots time against resources (PNG, gnuplot).

Above --pcmk-always resources, crm_simulate runs only when the growth of its
time so far says it ends within --pcmk-limit seconds; a size it is not run at
is in the table as skipped, with the estimate. --pcmk-from takes its rows from
the CSV of an earlier run instead (it does not depend on our code).
"""

import argparse
import csv
import math
import os
import shlex
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cluster_model as cm  # noqa: E402

ROOT = os.path.dirname(HERE)
FULL_SIZES = [100, 500, 1000, 2000, 5000, 10000, 20000]
QUICK_SIZES = [100, 500]
# vorla-sim as the tree builds it, release first.
SIM_CANDIDATES = [os.path.join(ROOT, "build", p, "outside", "host", "sim", "vorla-sim") for p in ("release", "asan")]
DEFAULT_OURS = "{sim} --json --fresh --state-dir {state} {policy}"
# crm_simulate: always run up to this size; above it only when estimated to end
# within the limit (seconds).
PCMK_ALWAYS = 5000
PCMK_LIMIT = 1200
# The exponent assumed when only one earlier size is known.
PCMK_DEFAULT_GROWTH = 2.0


def run_child(argv, stdout_path, timeout, env=None):
    """Run argv with stdout to a file (stderr beside it, .err); returns (status, wall s, user s, sys s, peak KiB).

    status is "ok", "exit N", "signal N" or "timeout". The peak is the child's
    ru_maxrss, which Linux gives in KiB.
    """
    with open(stdout_path, "wb") as out, open(stdout_path + ".err", "wb") as err:
        t0 = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)
        timed_out = threading.Event()

        def kill():
            timed_out.set()
            proc.kill()

        timer = threading.Timer(timeout, kill)
        timer.start()
        try:
            _, status, ru = os.wait4(proc.pid, 0)
        finally:
            timer.cancel()
        wall = time.perf_counter() - t0
        proc.returncode = 0  # reaped by wait4
    if timed_out.is_set():
        state = "timeout"
    elif os.WIFSIGNALED(status):
        state = f"signal {os.WTERMSIG(status)}"
    elif os.WEXITSTATUS(status) != 0:
        state = f"exit {os.WEXITSTATUS(status)}"
    else:
        state = "ok"
    return state, wall, ru.ru_utime, ru.ru_stime, ru.ru_maxrss


# The phases vorla-sim times when VORLA_SIM_PHASES is set, in the order of its line on standard error.
PHASES = ["encode", "load", "evaluate", "bind", "commit", "output"]


def parse_phases(text):
    """Seconds by phase from our side's standard error ("vorla-sim: phases: encode S load S ..."); {} without it."""
    for line in text.splitlines():
        head, _, rest = line.partition("phases:")
        if not head.strip().endswith(":") or not rest:
            continue
        words = rest.split()
        try:
            got = {words[i]: float(words[i + 1]) for i in range(0, len(words) - 1, 2)}
        except ValueError:
            continue
        if all(p in got for p in PHASES):
            return {p: got[p] for p in PHASES}
    return {}


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class Side:
    """One contender: how to write its input, run it and read its placement."""

    def __init__(self, key, label, write_input, argv, parse, env=None):
        self.key, self.label = key, label
        self.write_input, self.argv, self.parse = write_input, argv, parse
        self.env = env


def pacemaker_side(crm_simulate):
    return Side("pacemaker", "crm_simulate", lambda m: cm.pacemaker_cib(m),
                lambda inp, state: [crm_simulate, "-R", "-x", inp], cm.parse_transition_summary)


def ours_side(template, sim):
    def argv(inp, state):
        return [a.format(sim=sim or "vorla-sim", policy=inp, state=state) for a in shlex.split(template)]
    return Side("ours", "vorla-sim", lambda m: cm.tvs_policy(m), argv, cm.parse_sim_json,
                env=dict(os.environ, VORLA_SIM_PHASES="1"))


def measure(side, model, work, timeout):
    """One run of one side on one model: a row of the results."""
    base = os.path.join(work, f"{side.key}-{model.n}")
    inp = base + (".xml" if side.key == "pacemaker" else ".tvs")
    state = base + ".state"
    shutil.rmtree(state, ignore_errors=True)
    with open(inp, "w", encoding="utf-8") as f:
        f.write(side.write_input(model))
    argv = side.argv(inp, state)
    status, wall, user, sys_, peak = run_child(argv, base + ".out", timeout, side.env)
    row = {"resources": model.n, "side": side.key, "status": status, "seconds": wall, "user_s": user,
           "sys_s": sys_, "peak_kib": peak, "started": 0, "violations": "", "score": 0, "best": 0, "check": "-"}
    if side.env is not None:
        row["phases"] = parse_phases(read(base + ".out.err"))
    if status == "ok":
        try:
            placement = side.parse(read(base + ".out"))
        except ValueError as e:
            row["status"] = f"unreadable output: {e}"
            return row
        verdict = cm.check(model, placement)
        row.update(started=verdict["started"], score=verdict["score"], best=verdict["best"])
        v = verdict["violations"]
        row["violations"] = len(v)
        row["check"] = "pass" if not v else f"{len(v)} violations (first: {v[0]})"
        if v:
            with open(base + ".violations", "w", encoding="utf-8") as f:
                f.write("\n".join(v) + "\n")
    return row


def passed(row):
    return row["status"] == "ok" and row["check"] == "pass"


def estimate(rows, side, n):
    """Seconds that side would take at n resources, extrapolated from its last two passing sizes below n
    (time ~ n^growth); None when no smaller size passed."""
    pts = sorted((r["resources"], r["seconds"]) for r in rows
                 if r["side"] == side and passed(r) and r["resources"] < n and r["seconds"] > 0)
    if not pts:
        return None
    n1, t1 = pts[-1]
    g = PCMK_DEFAULT_GROWTH
    if len(pts) >= 2:
        n0, t0 = pts[-2]
        g = max(1.0, math.log(t1 / t0) / math.log(n1 / n0))
    return t1 * (n / n1) ** g


def skipped_row(side, n, est, limit):
    return {"resources": n, "side": side, "status": f"skipped (est. {est / 60:.1f} min > {limit / 60:.1f} min)",
            "seconds": est, "user_s": 0.0, "sys_s": 0.0, "peak_kib": 0, "started": 0, "violations": "", "score": 0,
            "best": 0, "check": "-"}


def read_csv(path, side):
    """The rows of one side from a CSV that write_csv wrote."""
    rows = []
    with open(path, newline="", encoding="utf-8") as f:
        for r in csv.DictReader(f):
            if r["side"] != side:
                continue
            row = dict(r)
            for k in ("resources", "peak_kib", "started", "score", "best"):
                row[k] = int(row[k] or 0)
            for k in ("seconds", "user_s", "sys_s"):
                row[k] = float(row[k] or 0)
            row["from_csv"] = True
            rows.append(row)
    return rows


def growth(rows, side):
    """Exponent of time against resources between successive sizes (1.0 is linear), over passing runs."""
    pts = sorted((r["resources"], r["seconds"]) for r in rows if r["side"] == side and passed(r))
    out = {}
    for (n0, t0), (n1, t1) in zip(pts, pts[1:]):
        if t0 > 0 and t1 > 0:
            out[n1] = math.log(t1 / t0) / math.log(n1 / n0)
    return out


def table(rows):
    by = {(r["resources"], r["side"]): r for r in rows}
    sizes = sorted({r["resources"] for r in rows})
    g_ours, g_pcmk = growth(rows, "ours"), growth(rows, "pacemaker")
    head = (f"{'resources':>9} | {'ours s':>8} {'pcmk s':>9} {'speedup':>8} | {'ours cpu':>8} {'pcmk cpu':>9} {'cpu x':>7} | "
            f"{'ours MiB':>8} {'pcmk MiB':>8} {'mem ratio':>9} | {'growth o/p':>11} | checks")
    lines = [head, "-" * len(head)]
    ok = lambda r: r is not None and r["status"] == "ok"  # noqa: E731
    for n in sizes:
        o, p = by.get((n, "ours")), by.get((n, "pacemaker"))

        def t(r, w):
            return f"{r['seconds']:{w}.3f}" if ok(r) else f"{'-':>{w}}"

        def c(r, w):
            return f"{r['user_s'] + r['sys_s']:{w}.3f}" if ok(r) else f"{'-':>{w}}"

        def m(r):
            return f"{r['peak_kib'] / 1024:8.1f}" if ok(r) else f"{'-':>8}"
        both = ok(o) and ok(p)
        speed = f"{p['seconds'] / o['seconds']:7.1f}x" if both and o["seconds"] > 0 else f"{'-':>8}"
        o_cpu, p_cpu = (o["user_s"] + o["sys_s"], p["user_s"] + p["sys_s"]) if both else (0, 0)
        cpu = f"{p_cpu / o_cpu:6.1f}x" if both and o_cpu > 0 else f"{'-':>7}"
        mem = f"{o['peak_kib'] / p['peak_kib']:9.3f}" if both and p["peak_kib"] > 0 else f"{'-':>9}"
        gr = f"{g_ours[n]:.2f}" if n in g_ours else "-"
        gr += "/" + (f"{g_pcmk[n]:.2f}" if n in g_pcmk else "-")
        checks = []
        for r in (o, p):
            if r is None:
                continue
            src = " (earlier run)" if r.get("from_csv") else ""
            if r["status"] == "ok":
                verdict = "" if r["check"] == "pass" else f", FAILED: {r['check']}"
                checks.append(f"{r['side']}: {r['started']}/{n} started, score {r['score']}/{r['best']}{verdict}{src}")
            else:
                checks.append(f"{r['side']}: {r['status']}{src}")
        lines.append(f"{n:9d} | {t(o, 8)} {t(p, 9)} {speed} | {c(o, 8)} {c(p, 9)} {cpu} | {m(o)} {m(p)} {mem} | "
                     f"{gr:>11} | " + "; ".join(checks))
    # Our time's growth over the whole range measured from 1,000 up.
    pts = sorted((r["resources"], r["seconds"]) for r in rows if r["side"] == "ours" and passed(r))
    pts = [q for q in pts if q[0] >= 1000] or pts
    if len(pts) >= 2 and pts[0][1] > 0 and pts[-1][0] > pts[0][0]:
        (n0, t0), (n1, t1) = pts[0], pts[-1]
        lines.append(f"\ngrowth of our time from {n0} to {n1} resources: {math.log(t1 / t0) / math.log(n1 / n0):.2f}")
    lines += phase_table(rows)
    return "\n".join(lines)


def phase_table(rows):
    """Lines of the share of each phase in our side's time, for the sizes whose run timed its phases."""
    timed = sorted((r for r in rows if r["side"] == "ours" and r["status"] == "ok" and r.get("phases")),
                   key=lambda r: r["resources"])
    if not timed:
        return []
    head = f"{'resources':>9} | " + " ".join(f"{p:>8}" for p in PHASES) + f" {'other':>8} | phases s"
    lines = ["", "share of our time by phase (other: start, reading, exit)", head, "-" * len(head)]
    for r in timed:
        ph, wall = r["phases"], r["seconds"]
        other = max(0.0, wall - sum(ph.values()))
        shares = [ph[p] / wall if wall > 0 else 0 for p in PHASES] + [other / wall if wall > 0 else 0]
        lines.append(f"{r['resources']:9d} | " + " ".join(f"{100 * s:7.1f}%" for s in shares) +
                     f" | {sum(ph.values()):.3f}")
    return lines


CSV_FIELDS = ["resources", "side", "status", "seconds", "user_s", "sys_s", "peak_kib", "started", "violations",
              "score", "best", "check"]
# A skipped run's "seconds" is the estimate.


def write_csv(rows, path):
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.DictWriter(f, fieldnames=CSV_FIELDS)
        w.writeheader()
        for r in rows:
            w.writerow({k: (f"{r[k]:.6f}" if isinstance(r[k], float) else r[k]) for k in CSV_FIELDS})


def plot(rows, out_dir):
    """Time against resources for both sides, log-log, as PNG with gnuplot. Returns the path or None."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        return None
    series = []
    for side, title in (("ours", "vorla-sim"), ("pacemaker", "crm\\_simulate")):
        for ok, style, suffix in ((True, "linespoints lw 2 pt 7", ""),
                                  (False, "points pt 6 ps 2", " (placement failed the checks)")):
            pts = [(r["resources"], r["seconds"]) for r in rows
                   if r["side"] == side and r["status"] == "ok" and passed(r) == ok]
            if not pts:
                continue
            dat = os.path.join(out_dir, f"{side}{'' if ok else '-failed'}.dat")
            with open(dat, "w", encoding="utf-8") as f:
                f.writelines(f"{n} {s:.6f}\n" for n, s in pts)
            series.append(f"'{dat}' using 1:2 with {style} title '{title}{suffix}'")
    if not series:
        return None
    png = os.path.join(out_dir, "cluster_bench.png")
    script = "\n".join([
        "set terminal png size 900,600",
        f"set output '{png}'",
        "set title 'Placement of chained resources on 8 nodes'",
        "set xlabel 'resources'", "set ylabel 'seconds (wall, one run)'",
        "set logscale xy", "set grid", "set key left top",
        "plot " + ", ".join(series),
    ])
    gp = os.path.join(out_dir, "cluster_bench.gp")
    with open(gp, "w", encoding="utf-8") as f:
        f.write(script + "\n")
    r = subprocess.run([gnuplot, gp], capture_output=True, text=True)
    if r.returncode != 0:
        sys.stderr.write(r.stderr)
        return None
    return png


def find_sim(explicit):
    if explicit:
        return explicit
    for c in SIM_CANDIDATES:
        if os.access(c, os.X_OK):
            return c
    return shutil.which("vorla-sim")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sizes", help="comma-separated resource counts (default "
                    + ",".join(map(str, FULL_SIZES)) + ")")
    ap.add_argument("--quick", action="store_true", help="sizes 100,500 only")
    ap.add_argument("--out", default=os.path.join(os.getcwd(), "cluster_bench_out"),
                    help="folder for inputs, outputs, CSV and plot (default ./cluster_bench_out)")
    ap.add_argument("--sim", help="path of vorla-sim (default: build/release or build/asan, then PATH)")
    ap.add_argument("--ours", default=DEFAULT_OURS,
                    help="our side's command line; {sim}, {policy} and {state} are filled in "
                         f"(default: {DEFAULT_OURS!r})")
    ap.add_argument("--crm-simulate", default=None, help="path of crm_simulate (default: PATH, /usr/sbin)")
    ap.add_argument("--skip", choices=["ours", "pacemaker"], action="append", default=[],
                    help="leave one side out")
    ap.add_argument("--timeout", type=float, default=1800, help="seconds per run before it is killed")
    ap.add_argument("--pcmk-always", type=int, default=PCMK_ALWAYS,
                    help=f"crm_simulate runs at every size up to this (default {PCMK_ALWAYS}); above it only "
                         "when its estimated time is within --pcmk-limit")
    ap.add_argument("--pcmk-limit", type=float, default=PCMK_LIMIT,
                    help=f"seconds crm_simulate may be expected to take above --pcmk-always (default {PCMK_LIMIT})")
    ap.add_argument("--pcmk-from", metavar="CSV",
                    help="take crm_simulate's rows from the CSV of an earlier run; it runs only at sizes "
                         "that CSV lacks (within the limit)")
    ap.add_argument("--no-setup", action="store_true", help="do not run bench/setup.sh first")
    a = ap.parse_args(argv)

    if a.sizes:
        sizes = [int(s) for s in a.sizes.split(",") if s.strip()]
    else:
        sizes = QUICK_SIZES if a.quick else FULL_SIZES
    if not sizes or min(sizes) <= 0:
        ap.error("--sizes needs positive counts")
    if not a.no_setup:
        subprocess.run([os.path.join(HERE, "setup.sh")], check=False)
    os.makedirs(a.out, exist_ok=True)

    sides = []
    if "ours" not in a.skip:
        sim = find_sim(a.sim)
        if "{sim}" in a.ours and sim is None:
            print("vorla-sim not found (build it, or give --sim / --ours); our side is left out", file=sys.stderr)
        else:
            sides.append(ours_side(a.ours, sim))
    earlier = []
    if a.pcmk_from:
        earlier = [r for r in read_csv(a.pcmk_from, "pacemaker") if r["resources"] in sizes]
    if "pacemaker" not in a.skip:
        crm = a.crm_simulate or shutil.which("crm_simulate") or (
            "/usr/sbin/crm_simulate" if os.access("/usr/sbin/crm_simulate", os.X_OK) else None)
        if crm is None:
            print("crm_simulate not found (Debian package pacemaker-cli-utils); Pacemaker is left out",
                  file=sys.stderr)
        else:
            sides.append(pacemaker_side(crm))
    if not sides:
        print("nothing to run", file=sys.stderr)
        return 2

    rows = list(earlier)
    have = {(r["resources"], r["side"]) for r in rows}
    for n in sorted(sizes):
        model = cm.Model(n)
        for side in sides:
            if (n, side.key) in have:
                continue
            if side.key == "pacemaker" and n > a.pcmk_always:
                est = estimate(rows, side.key, n)
                if est is not None and est > a.pcmk_limit:
                    print(f"{side.label}: {n} resources skipped (estimated {est:.0f} s)", file=sys.stderr, flush=True)
                    rows.append(skipped_row(side.key, n, est, a.pcmk_limit))
                    continue
            print(f"{side.label}: {n} resources ...", file=sys.stderr, flush=True)
            rows.append(measure(side, model, a.out, a.timeout))
    rows.sort(key=lambda r: (r["resources"], r["side"] != "ours"))
    print(table(rows))
    path = os.path.join(a.out, "cluster_bench.csv")
    write_csv(rows, path)
    print(f"\nCSV: {path}")
    png = plot(rows, a.out)
    print(f"plot: {png}" if png else "plot: not written (gnuplot missing or nothing measured)")
    bad = [r for r in rows if not passed(r) and not r["status"].startswith("skipped")]
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
